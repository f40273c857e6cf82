// The host model's cost per service event, over its fakes with one observer, against one copy
// of the eight-device list (what a devices refresh costs at least).
#include <benchmark/benchmark.h>

#include "host/core/fakes/HostModelFixture.hpp"

namespace {

using qx::HostModelFixture;
using qx::HostService;

std::vector<qx::PairedDevice> eightDevices() {
  std::vector<qx::PairedDevice> devices;
  for (int i = 0; i < 8; ++i) devices.push_back(HostModelFixture::device("0" + std::to_string(i), "Device"));
  return devices;
}

// Every event kind: 4 visitors, 4 requests, 8 devices known.
std::vector<HostService::Event> script() {
  const auto devices = eightDevices();
  std::vector<HostService::Event> events{HostService::Ready{4000}, HostService::Failed{HostService::Failure::saveDevices},
                                         HostService::PairingRequest{1, "Pad"}, HostService::Paired{devices[7]}};
  for (int i = 0; i < 4; ++i) events.emplace_back(HostService::ConnectRequest{devices[i]});
  for (int i = 0; i < 4; ++i) events.emplace_back(HostService::Connected{devices[i]});
  events.emplace_back(HostService::LinkLost{devices[0]});
  events.emplace_back(HostService::Resumed{devices[0]});
  for (int i = 0; i < 4; ++i) events.emplace_back(HostService::Disconnected{devices[i]});
  events.emplace_back(HostService::PairingClosed{});
  return events;
}

void BM_HandleEvents(benchmark::State& state) {
  HostModelFixture::Setup setup;
  setup.memoryDefaults = true;
  HostModelFixture f(setup);
  f.service().recording = false;
  f.service().deviceList = eightDevices();
  int notes = 0;
  auto observer = f.model().observe([&notes](qx::HostModel::Property) { ++notes; });
  const auto events = script();
  for (auto _ : state) {
    for (const auto& event : events) f.model().handle(event);
    benchmark::DoNotOptimize(notes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
  state.counters["events"] = static_cast<double>(events.size());
}
BENCHMARK(BM_HandleEvents);

void BM_CopyDeviceList(benchmark::State& state) {
  const auto devices = eightDevices();
  for (auto _ : state) {
    auto copy = devices;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyDeviceList);

}  // namespace

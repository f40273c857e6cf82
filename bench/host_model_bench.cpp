// The host model's cost per service event, over its fakes with one observer, against one copy
// of the eight-device list (what a devices refresh costs at least); and the latency of an event
// from the service's thread to the model's observer through the pump on the Qt main loop,
// against a bare queued call between the same threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <QEventLoop>
#include <QGuiApplication>

#include "host/core/fakes/HostModelFixture.hpp"
#include "host/platform/QtMainLoop.hpp"

namespace {

using qx::FakeServiceMaker;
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

using Steady = std::chrono::steady_clock;
constexpr int kSamples = 2000;
constexpr int kWarmUp = 50;

QGuiApplication& app() {
  static int argc = 3;
  static char name[] = "bench-host-model";
  static char platform[] = "-platform";
  static char offscreen[] = "offscreen";
  static char* argv[] = {name, platform, offscreen, nullptr};
  static auto* instance = new QGuiApplication(argc, argv);
  return *instance;
}

// The worker sends messages one at a time, each waiting for the one before to arrive; the main
// thread runs its loop meanwhile. The model's events and the bare hops take turns (events at even
// numbers, hops at odd ones), so that both see the same load on the machine.
struct HopTimer {
  static constexpr int kCount = 2 * (kWarmUp + kSamples);
  std::atomic<int> arrivedCount{0};
  std::vector<Steady::time_point> sent = std::vector<Steady::time_point>(kCount);
  std::vector<Steady::time_point> got = std::vector<Steady::time_point>(kCount);
  QEventLoop loop;

  // On the main thread, for the message in flight.
  void arrived() {
    const int i = arrivedCount.load();
    got[static_cast<std::size_t>(i)] = Steady::now();
    arrivedCount.store(i + 1);
    arrivedCount.notify_one();
    if (i + 1 == kCount) loop.quit();
  }

  void run(const std::function<void(int)>& send) {
    std::thread worker([&] {
      for (int i = 0; i < kCount; ++i) {
        sent[static_cast<std::size_t>(i)] = Steady::now();
        send(i);
        arrivedCount.wait(i);
      }
    });
    loop.exec();
    worker.join();
  }

  struct Figures {
    double p50 = 0;
    double p99 = 0;
  };
  // The timed messages of one kind (0: events, 1: hops), in microseconds.
  Figures figures(int kind) const {
    std::vector<double> us;
    for (std::size_t i = 2 * kWarmUp + static_cast<std::size_t>(kind); i < sent.size(); i += 2) {
      us.push_back(std::chrono::duration<double, std::micro>(got[i] - sent[i]).count());
    }
    std::ranges::sort(us);
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
  }
};

struct Latencies {
  HopTimer::Figures pump;
  HopTimer::Figures hop;
};

// An event from the service's thread to the model's observer through the real pump on the Qt
// main loop, taking turns with a bare queued call between the same threads. Measured once for
// both benchmarks.
const Latencies& latencies() {
  static const Latencies measured = [] {
    app();
    FakeServiceMaker maker;
    maker.setup = [](qx::FakeService& service) { service.recording = false; };
    qx::settings::BuildSettings build({}, "1.0", "");
    qx::FakePermissionReader permissions;
    qx::FakeLockReader lock;
    auto loop = std::make_shared<qx::QtMainLoop>();
    qx::HostModel::Options options;
    options.advertise = false;
    options.loopbackOnly = true;
    auto model = qx::HostModel::create(
        std::move(options), HostModelFixture::fakeDeps(loop, maker.factory(), &build, permissions.reader(), lock.reader()));
    model->start();
    const auto device = HostModelFixture::device("01", "Pad");
    QObject context;
    HopTimer timer;
    // Every event changes the visitors, so each one reaches the observer.
    auto observer = model->observe([&](qx::HostModel::Property p) {
      if (p == qx::HostModel::Property::visitors) timer.arrived();
    });
    timer.run([&](int i) {
      if (i % 2 == 1) {
        QMetaObject::invokeMethod(&context, [&timer] { timer.arrived(); }, Qt::QueuedConnection);
      } else if (i % 4 == 0) {
        maker.service->push(HostService::Connected{device});
      } else {
        maker.service->push(HostService::Disconnected{device});
      }
    });
    observer.reset();
    model.reset();
    return Latencies{timer.figures(0), timer.figures(1)};
  }();
  return measured;
}

void report(benchmark::State& state, const HopTimer::Figures& figures) {
  for (auto _ : state) state.SetIterationTime(figures.p99 / 1e6);
  state.counters["p50_us"] = figures.p50;
  state.counters["p99_us"] = figures.p99;
}

void BM_PumpLatency(benchmark::State& state) { report(state, latencies().pump); }
BENCHMARK(BM_PumpLatency)->Iterations(1)->UseManualTime();

void BM_MainHop(benchmark::State& state) { report(state, latencies().hop); }
BENCHMARK(BM_MainHop)->Iterations(1)->UseManualTime();

}  // namespace

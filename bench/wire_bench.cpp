// Packet encode and decode against plain copies and the one-ping floor.
#include <benchmark/benchmark.h>

#include "kit/protocol/Wire.hpp"

namespace {

using namespace qx;

Packet videoPacket() { return VideoFragment{42, 3, 10, false, 123456789, Bytes(1100, 0x5A)}; }

DataBody nonTextBody() {
  const InputEvent kinds[] = {ButtonEvent{MouseButton::left, true},
                              ClickEvent{MouseButton::right, 2},
                              KeyEvent{SpecialKey::tab, Modifiers::command},
                              MediaEvent{MediaKey::mute},
                              GestureEvent{Gesture::spaceLeft},
                              ScrollPhaseEvent{true},
                              PointerAtEvent{1000, 2000},
                              HidKeyEvent{0x04, true}};
  DataBody body{0, MotionTotals{160, -16, 0, 32}, {}};
  for (std::uint32_t i = 0; i < 16; ++i) body.events.push_back({i + 1, MotionTotals{16, 0, 0, 0}, kinds[i % 8]});
  return body;
}

DataBody textBody() {
  DataBody body{0, MotionTotals::zero, {}};
  for (std::uint32_t i = 0; i < 4; ++i) body.events.push_back({i + 1, MotionTotals::zero, TextEvent{"abcdefghijklmnopqrst"}});
  return body;
}

void BM_CopyVideo(benchmark::State& state) {
  const Bytes source = Wire::encode(videoPacket());
  for (auto _ : state) {
    Bytes copy(source.begin(), source.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_CopyVideo);

void BM_WireEncodeVideo(benchmark::State& state) {
  const Packet packet = videoPacket();
  std::size_t size = 0;
  for (auto _ : state) {
    Bytes bytes = Wire::encode(packet);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WireEncodeVideo);

void BM_WireDecodeVideo(benchmark::State& state) {
  const Bytes bytes = Wire::encode(videoPacket());
  for (auto _ : state) {
    auto packet = Wire::decode(bytes);
    benchmark::DoNotOptimize(packet);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WireDecodeVideo);

// The fixed-cost floor: one ping encoded and decoded.
void BM_PingEncodeDecode(benchmark::State& state) {
  const Packet ping = Ping{0x0102030405060708};
  for (auto _ : state) {
    Bytes bytes = Wire::encode(ping);
    auto back = Wire::decode(bytes);
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PingEncodeDecode);

void encodeDecode(benchmark::State& state, const DataBody& body) {
  const Packet packet = body;
  for (auto _ : state) {
    Bytes bytes = Wire::encode(packet);
    auto back = Wire::decode(bytes);
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * body.events.size()));
}

// 16 non-text events in one data body, encoded and decoded; items are events.
void BM_DataBody16Events(benchmark::State& state) { encodeDecode(state, nonTextBody()); }
BENCHMARK(BM_DataBody16Events);

// 4 text events of 20 letters; reported as events per second.
void BM_DataBody4TextEvents(benchmark::State& state) { encodeDecode(state, textBody()); }
BENCHMARK(BM_DataBody4TextEvents);

}  // namespace

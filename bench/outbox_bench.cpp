// The controller's input path: queueing, building bodies and acknowledging, against encoding the
// same events.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kit/protocol/Outbox.hpp"
#include "kit/protocol/Wire.hpp"

namespace {

const qx::InputEvent click = qx::ClickEvent{qx::MouseButton::left, 1};

// Push one event, build the body to send, and take an acknowledgement that keeps 8 in flight.
void BM_OutboxSteady(benchmark::State& state) {
  qx::Outbox outbox;
  qx::MotionTotals totals;
  // Fills the outbox to its steady depth before timing. The first timed push is the ninth event,
  // so nine are held when nextBody runs, and acknowledging seq - 8 brings it back to eight.
  for (int i = 0; i < 8; ++i) outbox.push(click, totals);
  for (auto _ : state) {
    totals.pointerX += 16;
    const std::uint32_t seq = outbox.push(click, totals);
    qx::DataBody body = outbox.nextBody(totals);
    benchmark::DoNotOptimize(body);
    outbox.ack(seq - 8);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_EncodeEvent(benchmark::State& state) {
  // Carries the same click and a pointer total of 16, so this measures the encoding alone, without
  // any queueing.
  const qx::SequencedEvent event{1, {16, 0, 0, 0}, click};
  qx::Bytes out;
  for (auto _ : state) {
    out.clear();
    qx::Wire::encodeEvent(event, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Each event is pushed with its own running total, from 16 up to 1024, and none is acknowledged,
// so all 64 remain to be sent.
qx::Outbox outboxWith64() {
  qx::Outbox outbox;
  qx::MotionTotals totals;
  for (int i = 0; i < 64; ++i) {
    totals.pointerX += 16;
    outbox.push(click, totals);
  }
  return outbox;
}

void BM_OutboxNextBody64(benchmark::State& state) {
  // Const, so building a body takes nothing out and each iteration works on the same 64 events.
  const qx::Outbox outbox = outboxWith64();
  for (auto _ : state) {
    qx::DataBody body = outbox.nextBody({});
    benchmark::DoNotOptimize(body);
  }
}

void BM_EncodeNextBody64(benchmark::State& state) {
  // Built once before the loop, which leaves only the encoding in the timed part.
  const qx::DataBody body = outboxWith64().nextBody({});
  qx::Bytes out;
  for (auto _ : state) {
    out.clear();
    qx::Wire::encodeBody(body, out);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_OutboxSteady);
BENCHMARK(BM_EncodeEvent);
BENCHMARK(BM_OutboxNextBody64);
BENCHMARK(BM_EncodeNextBody64);

}  // namespace

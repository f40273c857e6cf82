// Splitting an encoded frame (handed over in its own buffer, as the encoder does) into fragments
// and joining them again, against copying the same bytes once into a buffer that already exists.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "kit/protocol/Reassembler.hpp"
#include "kit/protocol/VideoFragment.hpp"

namespace {

qx::Bytes frameOf(std::size_t size) {
  qx::Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  return data;
}

void BM_SplitReassemble(benchmark::State& state) {
  const qx::Bytes data = frameOf(static_cast<std::size_t>(state.range(0)));
  qx::Reassembler r;
  std::uint32_t frameID = 0;
  // The frame handed out lives until the next one is out, as it does while a decoder works on it.
  std::vector<qx::AssembledFrame> shown;
  for (auto _ : state) {
    // The encoder hands each frame over in a buffer of its own, which the fragments share.
    state.PauseTiming();
    qx::Bytes frame = data;
    state.ResumeTiming();
    auto fragments = qx::Packetizer::split(frameID++, true, 1, std::move(frame));
    std::vector<qx::AssembledFrame> out;
    for (auto& f : fragments) out = r.receive(std::move(f), 0);
    if (out.size() != 1 || out[0].data.size() != data.size()) state.SkipWithError("frame not joined");
    benchmark::DoNotOptimize(out);
    shown = std::move(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_CopyFrame(benchmark::State& state) {
  const qx::Bytes data = frameOf(static_cast<std::size_t>(state.range(0)));
  qx::Bytes target(data.size());
  for (auto _ : state) {
    std::memcpy(target.data(), data.data(), data.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_SplitReassemble)->Arg(512 * 1024)->Arg(4'505'600);
BENCHMARK(BM_CopyFrame)->Arg(512 * 1024)->Arg(4'505'600);

}  // namespace

// A script of fragments, time steps and resend-request calls against one reassembler. Each
// payload describes itself (length, index, frame), so every frame handed out can be checked to be
// its pieces joined in index order. Frame numbers take small steps around a start near the wrap.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz/Check.hpp"
#include "kit/protocol/Reassembler.hpp"

namespace {

// Compares by wrapped distance, so 0xFFFFFFFF is older than 2 (the difference is 3). Equal numbers
// are not older, and the order is meaningful only for numbers less than 2^31 apart.
bool older(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(b - a) > 0; }

// Mixes frame, index and position so that swapped or shifted bytes show up: frame 1, index 2,
// position 3 gives 31 + 14 + 3 = 48.
std::uint8_t filler(std::uint32_t frame, std::uint16_t index, std::size_t k) {
  return static_cast<std::uint8_t>(frame * 31 + index * 7 + k);
}

// A seven-byte header (length, index, frame, low bytes first) followed by `length` filler bytes,
// so length 12 makes 19 bytes. `checkJoined` reads this same layout, and the two must change
// together.
qx::Bytes payload(std::uint32_t frame, std::uint16_t index, std::uint8_t length) {
  qx::Bytes p{length, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
              static_cast<std::uint8_t>(frame), static_cast<std::uint8_t>(frame >> 8),
              static_cast<std::uint8_t>(frame >> 16), static_cast<std::uint8_t>(frame >> 24)};
  for (std::size_t k = 0; k < length; ++k) p.push_back(filler(frame, index, k));
  return p;
}

// The data must be whole pieces of this frame, indices 0, 1, 2... in order.
void checkJoined(const qx::AssembledFrame& f) {
  std::size_t at = 0;
  std::uint16_t expected = 0;
  while (at < f.data.size()) {
    // The whole header must be present before its fields are read; the later length check guards
    // the filler reads in the same way.
    CHECK(f.data.size() - at >= 7);
    const std::uint8_t length = f.data[at];
    const auto index = static_cast<std::uint16_t>(f.data[at + 1] | f.data[at + 2] << 8);
    const std::uint32_t frame = std::uint32_t{f.data[at + 3]} | std::uint32_t{f.data[at + 4]} << 8 |
                                std::uint32_t{f.data[at + 5]} << 16 | std::uint32_t{f.data[at + 6]} << 24;
    CHECK(index == expected);
    CHECK(frame == f.frameID);
    CHECK(f.data.size() - at - 7 >= length);
    for (std::size_t k = 0; k < length; ++k) CHECK(f.data[at + 7 + k] == filler(frame, index, k));
    at += 7 + length;
    ++expected;
  }
  // A frame without data skips the loop, so this rejects an empty one.
  CHECK(expected > 0);
  // The script passes the frame number as the capture time too, which shows whether that field
  // stayed with its frame.
  CHECK(f.captureNs == f.frameID);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  qx::Reassembler r;
  if (in.ConsumeBool()) {
    r.setPatience(in.ConsumeIntegralInRange<int>(0, 40) * 0.01);
    r.setRetryAfter(in.ConsumeIntegralInRange<int>(0, 10) * 0.01);
  }
  // Starts between 0xFFFFFFE0 and, after wrapping, 0xDF; a byte of 32 or more is already past the
  // wrap.
  std::uint32_t base = 0xFFFFFFE0u + in.ConsumeIntegral<std::uint8_t>();
  double now = 0;
  std::optional<std::uint32_t> lastOut;

  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0:
      case 1: {
        // The cast turns a negative step into its value modulo 2^32, so the sum still lands up to
        // 6 frames behind the base.
        const std::uint32_t frame = base + static_cast<std::uint32_t>(in.ConsumeIntegralInRange<int>(-6, 10));
        const auto count = in.ConsumeIntegralInRange<std::uint16_t>(0, 6);
        // The index may equal the count, and the count may be 0, so fragments with impossible
        // numbering are fed in as well.
        const auto index = in.ConsumeIntegralInRange<std::uint16_t>(0, count);
        const bool key = in.ConsumeBool();
        const auto length = in.ConsumeIntegralInRange<std::uint8_t>(0, 12);
        // Must be read before `receive`, which can move it on; frames handed out by that call may
        // not be older than this value.
        const std::optional<std::uint32_t> nextBefore = r.next();
        const auto out = r.receive({frame, index, count, key, frame, payload(frame, index, length)}, now);
        for (const auto& f : out) {
          if (nextBefore) CHECK(!older(f.frameID, *nextBefore));
          // Strictly newer, so no frame comes out twice, even across the wrap.
          if (lastOut) CHECK(older(*lastOut, f.frameID));
          // Only a keyframe restarts the stream; any other frame directly follows the last one.
          if (!f.keyframe) CHECK(lastOut && *lastOut + 1 == f.frameID);
          lastOut = f.frameID;
          checkJoined(f);
        }
        CHECK(r.framesInHand() <= 48);
        CHECK(r.gapCount() <= 60);
        break;
      }
      case 2:
        // The base only moves forward, and a step of up to 70 can exceed both limits checked
        // above, 48 frames and 60 gaps.
        base += static_cast<std::uint32_t>(in.ConsumeIntegralInRange<int>(0, 70));
        break;
      case 3:
        now += in.ConsumeIntegralInRange<int>(0, 40) * 0.005;
        // Time never runs backwards; one step adds at most 0.2.
        break;
      case 4: {
        const auto nacks = r.nacks(now);
        for (std::size_t i = 0; i < nacks.size(); ++i) {
          // Requests must run from older to newer frames, with the missing indices strictly rising
          // inside each, which also rules out duplicates.
          if (i > 0) CHECK(older(nacks[i - 1].frameID, nacks[i].frameID));
          for (std::size_t k = 1; k < nacks[i].missing.size(); ++k)
            CHECK(nacks[i].missing[k - 1] < nacks[i].missing[k]);
        }
        CHECK(r.gapCount() <= 60);
        break;
      }
    }
  }
  return 0;
}

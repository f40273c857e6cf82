// Parameter sets from a peer: the input as a frame payload's sets (or, when it is not one, as an
// SPS between fixed VPS and PPS) through the SPS reader and the hvcC builder. A record that
// builds holds every set, in arrays by type, with its exact length and bytes.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/Check.hpp"
#include "kit/media/FramePayload.hpp"
#include "kit/media/HevcFormat.hpp"

namespace {

using qx::Bytes;
namespace F = qx::HevcFormat;

void checkRecord(const std::vector<Bytes>& sets) {
  const auto record = F::hvcC(sets);
  if (!record) {
    return;
  }
  const Bytes& r = *record;
  CHECK(r.size() >= 23);
  CHECK(r[0] == 1);
  const Bytes* sps = nullptr;
  std::vector<std::uint8_t> types;
  for (const Bytes& s : sets) {
    const auto t = F::nalType(s);
    if (!t) {
      continue;
    }
    if (*t == 33 && sps == nullptr) {
      sps = &s;
    }
    bool seen = false;
    for (auto x : types) seen = seen || x == *t;
    if (!seen) types.push_back(*t);
  }
  CHECK(sps != nullptr);
  const auto info = F::readSps(*sps);
  CHECK(info.has_value());
  CHECK((r[16] & 3) == (info->chromaFormatIdc & 3));
  CHECK(r[22] == types.size());
  std::size_t pos = 23;
  for (std::uint8_t t : types) {
    CHECK(pos + 3 <= r.size());
    CHECK(r[pos] == (0x80 | t));
    const std::size_t count = (std::size_t{r[pos + 1]} << 8) | r[pos + 2];
    pos += 3;
    std::size_t expected = 0;
    for (const Bytes& s : sets) {
      if (F::nalType(s) != t) continue;
      ++expected;
      CHECK(pos + 2 <= r.size());
      const std::size_t n = (std::size_t{r[pos]} << 8) | r[pos + 1];
      CHECK(n == s.size());
      CHECK(pos + 2 + n <= r.size());
      CHECK(Bytes(r.begin() + static_cast<std::ptrdiff_t>(pos + 2), r.begin() + static_cast<std::ptrdiff_t>(pos + 2 + n)) == s);
      pos += 2 + n;
    }
    CHECK(count == expected);
  }
  CHECK(pos == r.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qx::ByteView input(data, size);
  if (auto u = qx::FramePayload::unpack(input); u && !u->parameterSets.empty()) {
    for (const Bytes& s : u->parameterSets) {
      (void)F::readSps(s);
    }
    checkRecord(u->parameterSets);
    return 0;
  }
  Bytes sps(input.begin(), input.end());
  (void)F::readSps(sps);
  const Bytes vps = {0x40, 0x01, 0x0C};
  const Bytes pps = {0x44, 0x01, 0xC1};
  checkRecord({vps, sps, pps});
  return 0;
}

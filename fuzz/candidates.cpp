// The candidate-list decoder on arbitrary bytes: a decoded list is well formed and encodes
// back to bytes that decode to the same list.
#include <cstdio>
#include <cstdlib>

#include "fuzz/Check.hpp"
#include "kit/protocol/Candidate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx;
  const auto list = Candidate::decode({data, size});
  if (!list) return 0;
  CHECK(list->size() <= Candidate::maxCount);
  for (const Candidate& c : *list) {
    CHECK(fromRaw<Candidate::Kind>(rawValue(c.kind)).has_value());
    CHECK(c.address.ip().size() == 4 || c.address.ip().size() == 16);
  }
  const Bytes encoded = Candidate::encode(*list);
  // Skipped entries and unmapped addresses only ever make the list shorter.
  CHECK(encoded.size() <= size);
  CHECK(Candidate::decode(encoded) == list);
  return 0;
}

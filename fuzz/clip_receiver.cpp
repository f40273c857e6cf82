// Clipboard pieces from a peer: id (1 byte, so ids repeat), index and count (2 bytes each), a
// byte count and that many bytes, in a sequence fed to one receiver. A text comes back only as
// valid UTF-8, and only once every index below its count was given for that transfer.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "fuzz/Check.hpp"
#include "kit/media/ClipReceiver.hpp"
#include "kit/protocol/Text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx::ClipReceiver receiver;
  // Indices given for the transfer being collected, as the sender would see them.
  std::optional<std::uint32_t> collecting;
  std::set<std::uint16_t> given;
  std::optional<std::uint32_t> finished;
  std::size_t pos = 0;
  while (pos + 6 <= size) {
    qx::ClipPiece p;
    p.id = data[pos];
    p.index = static_cast<std::uint16_t>(data[pos + 1] << 8 | data[pos + 2]) % 300;
    p.count = static_cast<std::uint16_t>(data[pos + 3] << 8 | data[pos + 4]) % 300;
    const std::size_t n = std::min<std::size_t>(data[pos + 5] % 16, size - pos - 6);
    p.bytes.assign(data + pos + 6, data + pos + 6 + n);
    pos += 6 + n;
    if (finished != p.id && collecting != p.id) {
      collecting = p.id;
      given.clear();
    }
    if (finished != p.id) {
      given.insert(p.index);
    }
    const auto text = receiver.receive(p);
    if (!text) {
      continue;
    }
    CHECK(qx::isValidUTF8(*text));
    CHECK(finished != p.id);
    CHECK(p.count >= 1 && p.count <= 263);
    for (std::uint16_t i = 0; i < p.count; ++i) {
      CHECK(given.count(i) == 1);
    }
    CHECK(receiver.finished() == p.id);
    finished = p.id;
    collecting.reset();
    given.clear();
  }
  return 0;
}

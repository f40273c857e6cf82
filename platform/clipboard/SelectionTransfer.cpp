#include "platform/clipboard/SelectionTransfer.hpp"

namespace qx {

std::string_view SelectionTransfer::cutAtBoundary(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t i = maxBytes;
  // Back off to the start of the sequence the cut would split.
  while (i > 0 && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) --i;
  return text.substr(0, i);
}

std::string SelectionTransfer::latin1ToUTF8(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    const std::size_t n = b < 0x80 ? 1 : 2;
    if (out.size() + n > maxBytes) break;
    if (n == 1) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string SelectionTransfer::utf8ToLatin1(std::string_view text) {
  std::string out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t c = 0;
    if (n == 2 && i + 1 < text.size() && (p[i + 1] & 0xC0) == 0x80) c = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
    out.push_back(c >= 0x80 && c <= 0xFF ? static_cast<char>(c) : '?');
    i += 1;
    while (i < text.size() && n > 1 && (p[i] & 0xC0) == 0x80) {
      ++i;
      --n;
    }
  }
  return out;
}

SelectionTransfer::Step SelectionTransfer::fail() {
  failed_ = true;
  finished_ = true;
  return Step::done;
}

SelectionTransfer::Step SelectionTransfer::finish() {
  finished_ = true;
  return Step::done;
}

// Appends a value in its type's encoding; false once the cap is reached.
bool SelectionTransfer::append(std::uint32_t type, std::span<const std::uint8_t> value) {
  const std::size_t room = maxBytes - text_.size();
  if (type == atoms_.string) {
    const std::string converted = latin1ToUTF8(value, room);
    text_ += converted;
    return converted.size() < room && value.size() <= converted.size();
  }
  const std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
  const std::string_view kept = cutAtBoundary(bytes, room);
  text_.append(kept);
  return kept.size() == bytes.size() && kept.size() < room;
}

SelectionTransfer::Step SelectionTransfer::onProperty(std::uint32_t type, std::uint8_t format,
                                                      std::span<const std::uint8_t> value, std::uint32_t bytesAfter) {
  if (finished_) return Step::done;
  if (!incr_ && offset_ == 0 && type == atoms_.incr && atoms_.incr != 0) {
    // The size announced is only a hint; the chunks decide.
    if (format != 32) return fail();
    incr_ = true;
    return Step::awaitChunk;
  }
  const bool text = type != 0 && (type == atoms_.utf8String || type == atoms_.string);
  if (incr_ && offset_ == 0 && value.empty() && bytesAfter == 0) return finish();  // the closing chunk
  if (!text || format != 8) return fail();
  const bool room = append(type, value);
  if (!room) return finish();  // capped: the first maxBytes are kept, no more is taken
  if (bytesAfter > 0) {
    if (value.size() % 4 != 0 || value.empty()) return fail();
    offset_ += static_cast<std::uint32_t>(value.size() / 4);
    return Step::readSlice;
  }
  offset_ = 0;
  return incr_ ? Step::awaitChunk : finish();
}

std::optional<std::string> SelectionTransfer::result() const {
  if (failed_ || !finished_) return std::nullopt;
  return text_;
}

}  // namespace qx

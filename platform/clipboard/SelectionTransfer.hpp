#pragma once
// One incoming transfer of the CLIPBOARD selection, as a pure state machine over the property
// values the reader fetches: plain values read in slices, INCR transfers chunk by chunk, with a
// size cap and a deadline. It also holds the text conversions of the selection's targets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx {

class SelectionTransfer {
 public:
  static constexpr std::size_t maxBytes = 1 << 20;
  // GetProperty length per slice, in 32-bit units (256 KiB).
  static constexpr std::uint32_t sliceLongs = 65536;
  static constexpr double readTimeout = 0.5;

  struct Atoms {
    std::uint32_t utf8String = 0;
    std::uint32_t string = 0;
    std::uint32_t incr = 0;
  };

  enum class Step {
    readSlice,   // fetch the property again at offset()
    awaitChunk,  // delete the property and wait for its next value (INCR)
    done,        // finished: result() holds the text, or nothing
  };

  SelectionTransfer(Atoms atoms, double startSeconds) : atoms_(atoms), start_(startSeconds) {}

  // One GetProperty reply: the property's type, format, the bytes returned and how many bytes
  // were left after them.
  Step onProperty(std::uint32_t type, std::uint8_t format, std::span<const std::uint8_t> value,
                  std::uint32_t bytesAfter);

  // Where the next slice starts, in 32-bit units.
  std::uint32_t offset() const { return offset_; }
  bool incremental() const { return incr_; }
  bool finished() const { return finished_; }
  bool expired(double now) const { return now - start_ >= readTimeout; }
  // UTF-8 bytes (taken as sent for UTF8_STRING), nothing for a failed transfer or an unknown type.
  std::optional<std::string> result() const;

  // STRING is Latin-1: each byte one scalar.
  static std::string latin1ToUTF8(std::span<const std::uint8_t> bytes, std::size_t maxBytes = SIZE_MAX);
  // Scalars above U+00FF become "?"; invalid bytes are taken as "?" too.
  static std::string utf8ToLatin1(std::string_view text);
  // The longest prefix of at most maxBytes that does not end inside a UTF-8 sequence.
  static std::string_view cutAtBoundary(std::string_view text, std::size_t maxBytes);

 private:
  Step fail();
  Step finish();
  bool append(std::uint32_t type, std::span<const std::uint8_t> value);

  Atoms atoms_;
  double start_;
  bool incr_ = false;
  bool finished_ = false;
  bool failed_ = false;
  std::uint32_t offset_ = 0;
  std::string text_;
};

}  // namespace qx

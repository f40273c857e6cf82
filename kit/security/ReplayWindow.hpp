#pragma once
// The counters accepted from the peer: the highest so far and a 1024-bit map of the 1024
// counters up to it. Counter 0 is never valid.
#include <array>
#include <cstdint>

namespace qx {

struct ReplayWindow {
  static constexpr std::uint64_t span = 1024;

  std::array<std::uint64_t, 16> bits{};  // counter c at word (c / 64) % 16, bit c % 64
  std::uint64_t highest = 0;

  // Whether accept would take c; changes nothing.
  bool check(std::uint64_t c) const {
    if (c == 0) return false;
    if (c > highest) return true;
    return highest - c < span && !isSet(c);
  }

  // Records c when it is acceptable; false (and no change) otherwise.
  bool accept(std::uint64_t c) {
    if (c == 0) return false;
    if (c > highest) {
      // Compare before subtracting: c - highest cannot wrap here.
      if (c - highest >= span) {
        bits.fill(0);
      } else {
        clearRange(highest + 1, c - highest);
      }
      highest = c;
    } else if (highest - c >= span || isSet(c)) {
      return false;
    }
    bits[word(c)] |= bit(c);
    return true;
  }

  friend bool operator==(const ReplayWindow&, const ReplayWindow&) = default;

 private:
  static constexpr std::size_t word(std::uint64_t c) { return static_cast<std::size_t>((c / 64) % 16); }
  static constexpr std::uint64_t bit(std::uint64_t c) { return std::uint64_t{1} << (c % 64); }
  bool isSet(std::uint64_t c) const { return (bits[word(c)] & bit(c)) != 0; }

  // Clears the positions of count counters from first on (count < span), a word at a time.
  void clearRange(std::uint64_t first, std::uint64_t count) {
    while (count > 0) {
      const std::uint64_t offset = first % 64;
      const std::uint64_t n = count < 64 - offset ? count : 64 - offset;
      const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1) << offset;
      bits[word(first)] &= ~mask;
      first += n;
      count -= n;
    }
  }
};

}  // namespace qx

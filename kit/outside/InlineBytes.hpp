#pragma once
// An immutable byte string that keeps short values in place. STUN attribute values and
// transaction IDs are mostly 4 to 20 bytes; parsing a message then costs no allocation per value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <utility>

#include "kit/protocol/Bytes.hpp"

namespace qx {

class InlineBytes {
 public:
  static constexpr std::size_t inlineCapacity = 23;
  using value_type = std::uint8_t;
  using iterator = const std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  // User-provided, so a value-initialised holder sets the members instead of clearing itself
  // with one block store first.
  InlineBytes() noexcept {}  // NOLINT(modernize-use-equals-default)
  explicit InlineBytes(std::span<const std::uint8_t> bytes) { fill(bytes); }
  InlineBytes(std::initializer_list<std::uint8_t> bytes) { fill({bytes.begin(), bytes.size()}); }
  InlineBytes(std::size_t count, std::uint8_t value) {
    if (count > inlineCapacity) {
      heap_.assign(count, value);
    } else {
      std::fill_n(inline_, count, value);
      size_ = static_cast<std::uint8_t>(count);
    }
  }
  template <std::input_iterator It>
  InlineBytes(It first, It last) {
    if constexpr (std::contiguous_iterator<It>) {
      fill({std::to_address(first), static_cast<std::size_t>(last - first)});
    } else {
      const Bytes bytes(first, last);
      fill(bytes);
    }
  }
  // Short values are copied in place; long ones keep the vector's storage.
  InlineBytes(const Bytes& bytes) { fill(bytes); }  // NOLINT: implicit, as a value type
  InlineBytes(Bytes&& bytes) {                         // NOLINT
    if (bytes.size() > inlineCapacity) {
      heap_ = std::move(bytes);
    } else {
      fill(bytes);
    }
  }

  // Member-wise: the in-place array is copied whole, so short values need no length-dependent copy.
  InlineBytes(const InlineBytes&) = default;
  InlineBytes(InlineBytes&&) noexcept = default;
  InlineBytes& operator=(const InlineBytes&) = default;
  InlineBytes& operator=(InlineBytes&&) noexcept = default;
  ~InlineBytes() = default;

  const std::uint8_t* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  std::size_t size() const { return heap_.empty() ? size_ : heap_.size(); }
  bool empty() const { return size() == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }
  std::span<const std::uint8_t> span() const { return {data(), size()}; }

  // Replaces the value in place (bytes may be part of it), so a value built inside a container
  // is not built elsewhere and copied in.
  void assign(std::span<const std::uint8_t> bytes) {
    if (heap_.empty()) {
      fill(bytes);
    } else {
      *this = InlineBytes(bytes);
    }
  }

  friend bool operator==(const InlineBytes& a, const InlineBytes& b) { return std::ranges::equal(a.span(), b.span()); }
  friend bool operator==(const InlineBytes& a, const Bytes& b) { return std::ranges::equal(a.span(), b); }

 private:
  // From the empty or a short value.
  void fill(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > inlineCapacity) {
      heap_.assign(bytes.begin(), bytes.end());
      size_ = 0;
    } else {
      std::copy(bytes.begin(), bytes.end(), inline_);
      size_ = static_cast<std::uint8_t>(bytes.size());
    }
  }

  // Non-empty exactly when the value is longer than inlineCapacity; size_ is then 0. A moved-from
  // value is empty or keeps its short value.
  Bytes heap_;
  std::uint8_t inline_[inlineCapacity]{};
  std::uint8_t size_ = 0;
};

}  // namespace qx

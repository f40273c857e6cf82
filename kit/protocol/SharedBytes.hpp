#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

#include "kit/protocol/Bytes.hpp"

namespace qx {

// Read-only bytes whose copies share one buffer: copying or slicing bumps a reference count
// instead of copying the bytes, so one encoded frame can be cut into many pieces with a single
// allocation. The buffer lives as long as any copy or slice of it; it is never written after
// construction, so copies may move between threads freely. Compared by content.
class SharedBytes {
 public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using const_iterator = const std::uint8_t*;
  using iterator = const_iterator;

  SharedBytes() = default;
  // Implicit from Bytes so that code written for an owned payload keeps compiling.
  // An rvalue's buffer is taken over, not copied.
  SharedBytes(Bytes&& bytes) {
    if (bytes.empty()) return;
    auto owner = std::make_shared<const Bytes>(std::move(bytes));
    size_ = owner->size();
    data_ = std::shared_ptr<const std::uint8_t>(owner, owner->data());
  }
  SharedBytes(const Bytes& bytes) : SharedBytes(ByteView(bytes)) {}
  SharedBytes(std::initializer_list<std::uint8_t> bytes) : SharedBytes(ByteView(bytes.begin(), bytes.size())) {}
  // One allocation holding both the count and a copy of the bytes.
  explicit SharedBytes(ByteView bytes) {
    if (bytes.empty()) return;
    auto owner = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
    std::uint8_t* first = owner.get();
    std::memcpy(first, bytes.data(), bytes.size());
    size_ = bytes.size();
    data_ = std::shared_ptr<const std::uint8_t>(std::move(owner), first);
  }

  // The bytes [offset, offset + length), clamped to the end, sharing this buffer.
  SharedBytes slice(std::size_t offset, std::size_t length) const {
    SharedBytes out;
    offset = std::min(offset, size_);
    length = std::min(length, size_ - offset);
    if (length == 0) return out;
    out.data_ = std::shared_ptr<const std::uint8_t>(data_, data_.get() + offset);
    out.size_ = length;
    return out;
  }

  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  std::uint8_t front() const { return data()[0]; }
  std::uint8_t back() const { return data()[size_ - 1]; }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }

  // Converts implicitly too, as a contiguous range.
  ByteView view() const { return {data(), size_}; }
  Bytes toBytes() const { return Bytes(begin(), end()); }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return equal(a.view(), b.view()); }
  friend bool operator==(const SharedBytes& a, const Bytes& b) { return equal(a.view(), b); }

 private:
  static bool equal(ByteView a, ByteView b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }

  // Aliases the owning buffer: points at the first byte of this slice.
  std::shared_ptr<const std::uint8_t> data_;
  std::size_t size_ = 0;
};

}  // namespace qx

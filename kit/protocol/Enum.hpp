#pragma once
// Enumerations whose raw value is the case position: one checked conversion for all of them.
// Each enumeration specialises caseCount next to its declaration.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <type_traits>

namespace qx {

template <class E>
inline constexpr std::size_t caseCount = 0;

// The case with this raw value, or nothing when the value is past the last case.
template <class E>
constexpr std::optional<E> fromRaw(std::underlying_type_t<E> raw) {
  static_assert(caseCount<E> > 0, "specialise caseCount for this enumeration");
  if (static_cast<std::size_t>(raw) < caseCount<E>) return static_cast<E>(raw);
  return std::nullopt;
}

template <class E>
constexpr std::underlying_type_t<E> rawValue(E e) {
  return static_cast<std::underlying_type_t<E>>(e);
}

// A set of flags over one byte, with the usual set operations; Self names the concrete set so
// that two different flag sets never mix.
template <class Self>
struct OptionSet {
  std::uint8_t rawValue = 0;

  constexpr OptionSet() = default;
  constexpr explicit OptionSet(std::uint8_t raw) : rawValue(raw) {}
  constexpr OptionSet(std::initializer_list<Self> members) {
    for (Self m : members) rawValue = static_cast<std::uint8_t>(rawValue | m.rawValue);
  }

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(Self m) const { return (rawValue & m.rawValue) == m.rawValue; }
  constexpr bool isSubset(Self of) const { return (rawValue & ~of.rawValue) == 0; }
  constexpr bool isDisjoint(Self with) const { return (rawValue & with.rawValue) == 0; }
  constexpr void insert(Self m) { rawValue = static_cast<std::uint8_t>(rawValue | m.rawValue); }
  constexpr void remove(Self m) { rawValue = static_cast<std::uint8_t>(rawValue & ~m.rawValue); }

  friend constexpr Self operator|(Self a, Self b) { return Self(static_cast<std::uint8_t>(a.rawValue | b.rawValue)); }
  friend constexpr Self operator&(Self a, Self b) { return Self(static_cast<std::uint8_t>(a.rawValue & b.rawValue)); }
  friend constexpr Self operator^(Self a, Self b) { return Self(static_cast<std::uint8_t>(a.rawValue ^ b.rawValue)); }
  friend constexpr Self operator-(Self a, Self b) { return Self(static_cast<std::uint8_t>(a.rawValue & ~b.rawValue)); }
  friend constexpr Self& operator|=(Self& a, Self b) { return a = a | b; }
  friend constexpr Self& operator&=(Self& a, Self b) { return a = a & b; }
  friend constexpr Self& operator^=(Self& a, Self b) { return a = a ^ b; }
  friend constexpr Self& operator-=(Self& a, Self b) { return a = a - b; }
  friend constexpr bool operator==(const OptionSet&, const OptionSet&) = default;
};

}  // namespace qx

#pragma once
// Why bytes from the network were refused. The value carries no text: receivers never tell the
// cases apart, they drop what fails.
#include <cstdint>

namespace qx {

struct QXError {
  enum class Kind : std::uint8_t {
    versionMismatch,  // byte: the version byte found
    unknownType,      // byte: the type byte found
    truncated,
    malformed,
    notSealable,
    replay,
    authenticationFailed,
    handshakeOrder,
    invalidKey,
  };

  Kind kind = Kind::malformed;
  std::uint8_t byte = 0;  // meaningful for versionMismatch and unknownType only

  static constexpr QXError versionMismatch(std::uint8_t found) { return {Kind::versionMismatch, found}; }
  static constexpr QXError unknownType(std::uint8_t found) { return {Kind::unknownType, found}; }
  static constexpr QXError truncated() { return {Kind::truncated, 0}; }
  static constexpr QXError malformed() { return {Kind::malformed, 0}; }
  static constexpr QXError notSealable() { return {Kind::notSealable, 0}; }
  static constexpr QXError replay() { return {Kind::replay, 0}; }
  static constexpr QXError authenticationFailed() { return {Kind::authenticationFailed, 0}; }
  static constexpr QXError handshakeOrder() { return {Kind::handshakeOrder, 0}; }
  static constexpr QXError invalidKey() { return {Kind::invalidKey, 0}; }

  constexpr bool carriesByte() const { return kind == Kind::versionMismatch || kind == Kind::unknownType; }

  friend constexpr bool operator==(const QXError& a, const QXError& b) {
    return a.kind == b.kind && (!a.carriesByte() || a.byte == b.byte);
  }
};

}  // namespace qx

#pragma once
// The stored documents' JSON conventions: dates as seconds since 2001-01-01 00:00:00 UTC, bytes
// as standard padded Base64, optional members left out when absent, unknown members ignored.
// Parsing never throws; every member is type-checked before use.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/protocol/Bytes.hpp"

namespace qx {

// A point in time as the documents keep it.
struct Date {
  static constexpr double unixOffset = 978307200.0;  // 2001-01-01 in Unix seconds

  double sinceReferenceDate = 0;

  static Date fromUnix(double seconds) { return Date{seconds - unixOffset}; }
  // Only finite dates can be written: JSON has no NaN or infinity.
  bool finite() const { return std::isfinite(sinceReferenceDate); }
  double unixSeconds() const { return sinceReferenceDate + unixOffset; }
  friend bool operator==(const Date&, const Date&) = default;
};

namespace json {

using Value = nlohmann::json;

// Deepest nesting a document may have; deeper input is refused before parsing.
inline constexpr int maxDepth = 64;

// Absent for anything but one well-formed JSON text (invalid UTF-8 included).
std::optional<Value> parse(ByteView bytes);
// Compact text; never throws (invalid UTF-8 in strings is replaced).
Bytes dump(const Value& value);

// A date as the shortest number that reads back to the same value (integral values without a
// fraction). A date that is not finite() would come out as null: callers check first.
Value date(Date d);
Value bytes(ByteView b);

// Member readers: absent when the member is missing or has the wrong type. Optional members
// read `null` as missing.
std::optional<std::string> string(const Value& object, std::string_view key);
std::optional<Date> date(const Value& object, std::string_view key);
std::optional<Bytes> bytes(const Value& object, std::string_view key);

// For an optional member: absent (outer) when it has the wrong type; present-but-empty (inner
// absent) when it is missing or null.
std::optional<std::optional<std::string>> optionalString(const Value& object, std::string_view key);
std::optional<std::optional<Date>> optionalDate(const Value& object, std::string_view key);

}  // namespace json
}  // namespace qx

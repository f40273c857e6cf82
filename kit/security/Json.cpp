/*
 * Reads and writes JSON without letting malformed input throw. parse scans the nesting depth first
 * and builds the tree only if that passes; the member readers then share one lookup, member, and
 * report a mistyped member as an absent result. dump and the one-argument date and bytes go the
 * other way, from values to JSON.
 */
#include "kit/security/Json.hpp"

#include <cmath>
#include <limits>

#include "platform/encoding/Base64.hpp"

namespace qx::json {
namespace {

// Nesting depth outside strings, counted without parsing.
bool tooDeep(ByteView bytes) {
  // The 64th nested bracket passes and the 65th is refused. Brackets inside strings do not count,
  // so strings must be followed along with their escapes: an escaped quote does not end the
  // string, and a bracket after it is still text.
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::uint8_t c : bytes) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  // The pointer leads into object, so it is good only while that lives unchanged.
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<Value> parse(ByteView bytes) {
  if (tooDeep(bytes)) return std::nullopt;
  // The false turns exceptions off; a syntax error gives a discarded value instead.
  Value value = Value::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Bytes dump(const Value& value) {
  const std::string text = value.dump(-1, ' ', false, Value::error_handler_t::replace);
  return Bytes(text.begin(), text.end());
}

Value date(Date d) {
  // The bound lies just under 2^53, about 9.007e15, so the conversion to int64_t is exact.
  const double v = d.sinceReferenceDate;
  // An integral value is written as an integer ("5", not "5.0").
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) return Value(static_cast<std::int64_t>(v));
  return Value(v);
}

Value bytes(ByteView b) { return Value(base64Encode(b)); }

std::optional<std::string> string(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<Date> date(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return Date{d};
}

std::optional<Bytes> bytes(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return base64Decode(v->get_ref<const std::string&>());
}

std::optional<std::optional<std::string>> optionalString(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::nullopt;
  return std::optional<std::string>(v->get<std::string>());
}

std::optional<std::optional<Date>> optionalDate(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::optional<Date>();
  // Missing and null were handled above, so a failure here means a wrong type or a number that is
  // not finite.
  auto d = date(object, key);
  if (!d) return std::nullopt;
  return std::optional<Date>(*d);
}

}  // namespace qx::json

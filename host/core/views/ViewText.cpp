/*
 * Builds each text in two forms from the same key: plain with bare arguments, drawn with names
 * wrapped in isolate marks. Texts without a name are the same in both.
 */
#include "host/core/views/ViewText.hpp"

#include "host/core/Strings.hpp"

namespace qx {

namespace {
std::string isolate(std::string_view name) {
  std::string out;
  // Each mark takes three bytes in UTF-8, hence six more.
  out.reserve(name.size() + 6);
  out += firstStrongIsolate;
  out += name;
  out += popDirectionalIsolate;
  return out;
}
}  // namespace

ViewText keyed(std::string_view key) {
  std::string text = Strings::text(key);
  return ViewText{text, text};
}

ViewText named(std::string_view key, std::string_view name) {
  // Kept in a variable because format() is given a view of it, which must stay valid during the
  // call.
  const std::string isolated = isolate(name);
  return ViewText{Strings::format(key, {name}), Strings::format(key, {std::string_view(isolated)})};
}

ViewText named2(std::string_view key, std::string_view first, std::string_view second) {
  const std::string a = isolate(first), b = isolate(second);
  return ViewText{Strings::format(key, {first, second}), Strings::format(key, {std::string_view(a), std::string_view(b)})};
}

ViewText counted(std::string_view key, std::int64_t count) {
  std::string text = Strings::format(key, {count});
  return ViewText{text, text};
}

ViewText verbatim(std::string_view name) { return ViewText{std::string(name), isolate(name)}; }

}  // namespace qx

/*
 * Builds shown texts by copying the key byte by byte and putting an argument wherever a
 * placeholder starts.
 */
#include "host/core/Strings.hpp"

namespace qx::Strings {

std::string text(std::string_view key) { return std::string(key); }

std::string format(std::string_view key, std::initializer_list<Arg> args) {
  const std::string source = text(key);
  const std::string_view s = source;
  std::string out;
  out.reserve(s.size());
  auto next = args.begin();
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t length = 0;
    if (s.substr(i, 2) == "%@") {
      length = 2;
    } else if (s.substr(i, 4) == "%lld") {
      length = 4;
    }
    // Once the arguments run out, a placeholder is copied like other text: its percent sign goes
    // out here and the rest on the following turns.
    if (length == 0 || next == args.end()) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    if (const auto* name = std::get_if<std::string_view>(&*next)) {
      out.append(*name);
    } else {
      out.append(std::to_string(std::get<std::int64_t>(*next)));
    }
    ++next;
    i += length;
  }
  return out;
}

}  // namespace qx::Strings

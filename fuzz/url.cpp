// URL parsing and reference resolution. Input: a base URL, a line feed, then a reference.
// Every accepted URL prints to text that parses back to itself, and a resolved reference is
// such a URL, stable when resolved again.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/Check.hpp"
#include "platform/http/Url.hpp"

using qx::http::Url;

static void checkRoundTrip(const Url& url) {
  const auto again = Url::parse(url.text());
  CHECK(again && *again == url);
  CHECK(url.path.empty() || url.path.front() == '/');
  CHECK(!url.host.empty());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view baseText = input.substr(0, newline);
  const std::string_view reference = newline == std::string_view::npos ? input : input.substr(newline + 1);

  if (const auto whole = Url::parse(input)) checkRoundTrip(*whole);
  auto base = Url::parse(baseText);
  if (!base) base = Url::parse("https://base.test/a/b/c?q");
  checkRoundTrip(*base);
  if (const auto resolved = base->resolve(reference)) {
    checkRoundTrip(*resolved);
    const auto twice = base->resolve(resolved->text());
    CHECK(twice && *twice == *resolved);
  }
  checkRoundTrip(base->appending(reference));
  return 0;
}

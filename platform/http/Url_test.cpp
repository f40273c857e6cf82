#include "platform/http/Url.hpp"

#include <gtest/gtest.h>

namespace qx::http {
namespace {

struct ParseCase {
  const char* text;
  const char* scheme;
  const char* host;
  int port;  // -1: none
  const char* path;
  const char* query;  // nullptr: none
};

TEST(Url, ParsesComponents) {
  const ParseCase cases[] = {
      {"https://example.test/versions.json", "https", "example.test", -1, "/versions.json", nullptr},
      {"HTTP://Example.TEST:8080", "http", "example.test", 8080, "", nullptr},
      {"http://127.0.0.1:0/a/b?x=1&y=%2F", "http", "127.0.0.1", 0, "/a/b", "x=1&y=%2F"},
      {"https://[::1]:443/", "https", "::1", 443, "/", nullptr},
      {"https://[FE80::1]/p", "https", "fe80::1", -1, "/p", nullptr},
      {"wss://host:/x?", "wss", "host", -1, "/x", ""},
      {"https://h/a%20b:c@d", "https", "h", -1, "/a%20b:c@d", nullptr},
      {"https://h/a/./b/../c/.", "https", "h", -1, "/a/c/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port < 0 ? std::nullopt : std::optional<std::uint16_t>(c.port));
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query ? std::optional<std::string>(c.query) : std::nullopt);
    // What it prints parses back to the same value.
    EXPECT_EQ(Url::parse(url->text()), url);
  }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  const char* cases[] = {
      "",
      "example.test/path",
      "/relative/path",
      "//example.test/x",
      "https:/example.test",
      "https://",
      "https:///path",
      "https://:80/",
      "https://user:pass@example.test/",
      "https://example.test:65536/",
      "https://example.test:8a/",
      "https://example.test:000443/",
      "https://[::1/",
      "https://[not-v6]/",
      "https://[::1]x/",
      "https://exa mple.test/",
      "https://example.test/a b",
      "https://example.test/%zz",
      "https://example.test/%4",
      "https://example.test/\x01",
      "https://example.test/caf\xc3\xa9",
      "https://example.test/?q=\"",
      "1http://example.test/",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Url::parse(text)) << text;
  }
}

TEST(Url, PrintsBracketsAndTargets) {
  auto v6 = Url::parse("http://[::1]:9/a?b");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->text(), "http://[::1]:9/a?b");
  EXPECT_EQ(v6->target(), "/a?b");
  auto bare = Url::parse("https://h#frag");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->target(), "/");
  EXPECT_EQ(bare->text(), "https://h#frag");
}

TEST(Url, EffectivePortAndLoopback) {
  struct Case {
    const char* text;
    std::uint16_t port;
    bool loopback;
  } cases[] = {
      {"http://localhost/", 80, true},    {"https://LOCALHOST/", 443, true},
      {"http://127.0.0.1/", 80, true},    {"http://127.255.1.2:81/", 81, true},
      {"http://[::1]/", 80, true},        {"ws://128.0.0.1/", 80, false},
      {"wss://[::2]/", 443, false},       {"http://localhost.example/", 80, false},
      {"http://127.0.0.1.test/", 80, false}, {"ftp://127.0.0.1/", 0, true},
      {"http://[::ffff:127.0.0.1]/", 80, false},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->effectivePort(), c.port) << c.text;
    EXPECT_EQ(url->isLoopback(), c.loopback) << c.text;
  }
}

TEST(Url, ResolvesReferences) {
  // The reference resolution examples of the URI standard, on base http://a/b/c/d;p?q.
  const auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"https://other.test:8443/x/../y", "https://other.test:8443/y"},
      {"HTTPS://Other.Test", "https://other.test"},
  };
  for (const auto& [reference, expected] : cases) {
    auto resolved = base->resolve(reference);
    ASSERT_TRUE(resolved) << reference;
    EXPECT_EQ(resolved->text(), expected) << reference;
  }
}

TEST(Url, ResolveKeepsBaseAuthorityAndRefusesBadReferences) {
  const auto base = Url::parse("https://[::1]:8443/dir/file");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->resolve("next")->text(), "https://[::1]:8443/dir/next");
  EXPECT_EQ(base->resolve("/root?x")->text(), "https://[::1]:8443/root?x");
  for (const char* bad : {"//user@host/", "/a b", "mailto:someone", "//:1/", "/%g0"}) {
    EXPECT_FALSE(base->resolve(bad)) << bad;
  }
}

TEST(Url, AppendsOneEscapedSegment) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://h", "v1", "https://h/v1"},
      {"https://h/", "v1", "https://h/v1"},
      {"https://h/api", "v1", "https://h/api/v1"},
      {"https://h/api/?k=1", "a b/c", "https://h/api/a%20b%2Fc?k=1"},
      {"https://h/api", "..", "https://h/api/%2E%2E"},
      {"https://h/api", "a.b~c", "https://h/api/a.b~c"},
      {"https://h/api", "\xc3\xa9", "https://h/api/%C3%A9"},
  };
  for (const auto& [base, component, expected] : cases) {
    auto url = Url::parse(base);
    ASSERT_TRUE(url) << base;
    const Url appended = url->appending(component);
    EXPECT_EQ(appended.text(), expected);
    EXPECT_EQ(Url::parse(appended.text()), appended);
  }
}

}  // namespace
}  // namespace qx::http

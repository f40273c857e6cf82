#include "platform/clipboard/SelectionTransfer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {

constexpr SelectionTransfer::Atoms kAtoms{100, 31, 200};
constexpr std::uint32_t kUTF8 = 100;
constexpr std::uint32_t kSTRING = 31;
constexpr std::uint32_t kINCR = 200;
constexpr std::uint32_t kCOMPOUND = 300;

using Step = SelectionTransfer::Step;

struct Reply {
  std::uint32_t type;
  std::uint8_t format;
  std::string value;
  std::uint32_t bytesAfter = 0;
};

struct Outcome {
  std::vector<Step> steps;
  std::vector<std::uint32_t> offsets;
  std::optional<std::string> result;
};

Outcome feed(const std::vector<Reply>& replies) {
  SelectionTransfer t(kAtoms, 0);
  Outcome o;
  for (const Reply& r : replies) {
    o.steps.push_back(t.onProperty(r.type, r.format,
                                   std::span(reinterpret_cast<const std::uint8_t*>(r.value.data()), r.value.size()),
                                   r.bytesAfter));
    o.offsets.push_back(t.offset());
  }
  o.result = t.result();
  return o;
}

std::string incrSize(std::uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }

TEST(SelectionTransfer, Transfers) {
  const std::string slice(SelectionTransfer::sliceLongs * 4, 'a');
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::vector<Step> steps;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"plain", {{kUTF8, 8, "h\u00E9llo"}}, {Step::done}, "h\u00E9llo"},
      {"empty", {{kUTF8, 8, ""}}, {Step::done}, ""},
      {"in two slices", {{kUTF8, 8, slice, 3}, {kUTF8, 8, "xyz"}}, {Step::readSlice, Step::done}, slice + "xyz"},
      {"INCR in chunks",
       {{kINCR, 32, incrSize(9)}, {kUTF8, 8, "abc"}, {kUTF8, 8, "def"}, {kUTF8, 8, "\u00E9\u00E9"}, {kUTF8, 8, ""}},
       {Step::awaitChunk, Step::awaitChunk, Step::awaitChunk, Step::awaitChunk, Step::done},
       "abcdef\u00E9\u00E9"},
      {"INCR with an empty transfer", {{kINCR, 32, incrSize(0)}, {kUTF8, 8, ""}}, {Step::awaitChunk, Step::done}, ""},
      {"a bogus INCR size is only a hint",
       {{kINCR, 32, incrSize(0xFFFFFFFF)}, {kUTF8, 8, "ok"}, {kUTF8, 8, ""}},
       {Step::awaitChunk, Step::awaitChunk, Step::done},
       "ok"},
      {"STRING is Latin-1", {{kSTRING, 8, "caf\xE9"}}, {Step::done}, "caf\u00E9"},
      {"COMPOUND_TEXT gives nothing", {{kCOMPOUND, 8, "abc"}}, {Step::done}, std::nullopt},
      {"no property gives nothing", {{0, 0, ""}}, {Step::done}, std::nullopt},
      {"wrong format", {{kUTF8, 16, "abcd"}}, {Step::done}, std::nullopt},
      {"INCR of format 8", {{kINCR, 8, "abcd"}}, {Step::done}, std::nullopt},
      {"a chunk of another type", {{kINCR, 32, incrSize(3)}, {kCOMPOUND, 8, "abc"}}, {Step::awaitChunk, Step::done},
       std::nullopt},
      {"replies after the end are ignored", {{kUTF8, 8, "a"}, {kUTF8, 8, "b"}}, {Step::done, Step::done}, "a"},
      {"a slice that is no whole number of units", {{kUTF8, 8, "abc", 5}}, {Step::done}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = feed(c.replies);
    EXPECT_EQ(o.steps, c.steps);
    EXPECT_EQ(o.result, c.result);
  }
  EXPECT_EQ(feed({{kUTF8, 8, slice, 4}, {kUTF8, 8, slice, 4}}).offsets,
            (std::vector<std::uint32_t>{SelectionTransfer::sliceLongs, 2 * SelectionTransfer::sliceLongs}));
}

TEST(SelectionTransfer, CapKeepsTheFirstMebibyteAtACharacterBoundary) {
  // 4 MiB of three-byte characters in 64 KiB chunks: the cap falls inside a character.
  std::string chunk;
  while (chunk.size() + 3 <= 65535) chunk += "\u65E5";
  std::vector<Reply> replies{{kINCR, 32, incrSize(4 << 20)}};
  for (int i = 0; i < 80; ++i) replies.push_back({kUTF8, 8, chunk});
  const Outcome o = feed(replies);
  ASSERT_TRUE(o.result.has_value());
  EXPECT_EQ(o.result->size(), (SelectionTransfer::maxBytes / 3) * 3);
  EXPECT_LE(o.result->size(), SelectionTransfer::maxBytes);
  // No more chunks are taken once the cap is reached.
  const auto firstDone = std::find(o.steps.begin(), o.steps.end(), Step::done) - o.steps.begin();
  EXPECT_EQ(firstDone, 17);

  // Latin-1 doubles in size on the way: the cap counts the UTF-8.
  const Outcome l = feed({{kSTRING, 8, std::string(SelectionTransfer::maxBytes, '\xE9')}});
  EXPECT_EQ(l.result->size(), SelectionTransfer::maxBytes);
}

TEST(SelectionTransfer, DeadlineAndConversions) {
  SelectionTransfer t(kAtoms, 10.0);
  EXPECT_FALSE(t.expired(10.499));
  EXPECT_TRUE(t.expired(10.5));
  EXPECT_EQ(SelectionTransfer::utf8ToLatin1("caf\u00E9 \u20AC\U0001F600."), "caf\xE9 ??.");
  EXPECT_EQ(SelectionTransfer::cutAtBoundary("a\u00E9", 2), "a");
  EXPECT_EQ(SelectionTransfer::cutAtBoundary("a\u00E9", 3), "a\u00E9");
  EXPECT_EQ(SelectionTransfer::cutAtBoundary("\U0001F600", 3), "");
}

}  // namespace
}  // namespace qx

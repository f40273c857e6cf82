#include "kit/media/Clip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kit/media/ClipReceiver.hpp"
#include "kit/media/ClipSender.hpp"

namespace qx {
namespace {

std::string joined(const std::vector<ClipPiece>& pieces) {
  std::string s;
  for (const ClipPiece& p : pieces) {
    s.append(p.bytes.begin(), p.bytes.end());
  }
  return s;
}

TEST(Clip, CutsTextIntoPieces) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::size_t lastBytes;
    std::size_t keptBytes;
  } cases[] = {
      {"empty", "", 1, 0, 0},
      {"one byte", "a", 1, 1, 1},
      {"exactly 1000", std::string(1000, 'x'), 1, 1000, 1000},
      {"1001", std::string(1001, 'x'), 2, 1, 1001},
      {"at the limit", std::string(262'144, 'x'), 263, 144, 262'144},
      {"one over the limit", std::string(262'145, 'x'), 263, 144, 262'144},
      {"a 4-byte character across the limit", std::string(262'142, 'x') + emoji + "tail", 263, 142, 262'142},
      {"a 4-byte character ending at the limit", std::string(262'140, 'x') + emoji + "tail", 263, 144, 262'144},
  };
  for (const Case& c : cases) {
    const auto pieces = Clip::pieces(77, c.text);
    ASSERT_EQ(pieces.size(), c.count) << c.name;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].id, 77u) << c.name;
      EXPECT_EQ(pieces[i].index, i) << c.name;
      EXPECT_EQ(pieces[i].count, c.count) << c.name;
      EXPECT_EQ(pieces[i].bytes.size(), i + 1 < pieces.size() ? 1000 : c.lastBytes) << c.name;
    }
    EXPECT_EQ(joined(pieces), c.text.substr(0, c.keptBytes)) << c.name;
  }
}

TEST(ClipSender, NumbersAndRepeatsTransfers) {
  ClipSender sender(41);
  auto first = sender.send("hello", 10.0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, 42u);
  ASSERT_TRUE(sender.pending().has_value());
  EXPECT_EQ(sender.pending()->tries, 1);

  // Called every 0.5 s without an acknowledgement: four resends, then given up.
  struct Tick {
    double now;
    bool sends;
  } ticks[] = {{10.2, false}, {10.5, true}, {10.7, false}, {11.0, true}, {11.5, true}, {12.0, true}, {12.5, false}};
  for (const Tick& t : ticks) {
    const auto again = sender.due(t.now);
    EXPECT_EQ(!again.empty(), t.sends) << t.now;
    if (t.sends) {
      EXPECT_EQ(again, first);
    }
  }
  EXPECT_FALSE(sender.pending().has_value());
  EXPECT_TRUE(sender.due(20.0).empty());

  // A new transfer replaces a pending one; only its own id acknowledges it.
  sender.send("one", 30.0);
  auto second = sender.send("two", 30.1);
  EXPECT_EQ(second[0].id, 44u);
  sender.acknowledge(43);
  EXPECT_TRUE(sender.pending().has_value());
  EXPECT_EQ(sender.due(30.5), second);
  sender.acknowledge(44);
  EXPECT_FALSE(sender.pending().has_value());
  EXPECT_TRUE(sender.due(40.0).empty());
}

TEST(ClipSender, IdsWrapAndStartInRange) {
  ClipSender wrapping(0xFFFFFFFEu);
  EXPECT_EQ(wrapping.send("a", 0)[0].id, 0xFFFFFFFFu);
  EXPECT_EQ(wrapping.send("b", 0)[0].id, 0u);
  EXPECT_EQ(wrapping.send("c", 0)[0].id, 1u);
  for (int i = 0; i < 200; ++i) {
    ClipSender s;
    EXPECT_GE(s.nextID(), 1u);
    EXPECT_LE(s.nextID(), 0x7FFFFFFFu);
  }
}

ClipPiece piece(std::uint32_t id, std::uint16_t index, std::uint16_t count, std::string bytes) {
  return ClipPiece{id, index, count, Bytes(bytes.begin(), bytes.end())};
}

TEST(ClipReceiver, CollectsTransfers) {
  struct Delivery {
    ClipPiece piece;
    std::optional<std::string> text;
  };
  struct Case {
    const char* name;
    std::vector<Delivery> deliveries;
  } cases[] = {
      {"empty text", {{piece(1, 0, 1, ""), ""}}},
      {"any order", {{piece(2, 2, 3, "c"), {}}, {piece(2, 0, 3, "a"), {}}, {piece(2, 1, 3, "b"), "abc"}}},
      {"a repeated index replaces its bytes",
       {{piece(3, 0, 2, "x"), {}}, {piece(3, 0, 2, "a"), {}}, {piece(3, 1, 2, "b"), "ab"}}},
      {"copies of a finished transfer give nothing",
       {{piece(4, 0, 1, "t"), "t"}, {piece(4, 0, 1, "t"), {}}, {piece(4, 0, 1, "t"), {}}}},
      {"a new id drops the pieces held",
       {{piece(5, 0, 2, "a"), {}}, {piece(6, 0, 2, "x"), {}}, {piece(5, 1, 2, "b"), {}}, {piece(6, 1, 2, "y"), {}},
        {piece(6, 0, 2, "x"), "xy"}, {piece(6, 1, 2, "y"), {}}}},
      {"count 264 is refused but still restarts the collection",
       {{piece(7, 0, 2, "a"), {}}, {piece(8, 0, 264, "z"), {}}, {piece(7, 1, 2, "b"), {}}}},
      {"count 263 is accepted", {{piece(9, 0, 263, "a"), {}}}},
      {"an index past the count never completes a transfer",
       {{piece(10, 0, 2, "a"), {}}, {piece(10, 5, 2, "z"), {}}, {piece(10, 1, 2, "b"), "ab"}}},
      {"pieces beyond the count do not stand in for missing ones",
       {{piece(11, 2, 2, "z"), {}}, {piece(11, 3, 2, "z"), {}}, {piece(11, 0, 2, "a"), {}}}},
      {"invalid UTF-8 is replaced", {{piece(12, 0, 1, "a\xC0\xAF" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}}},
  };
  for (const Case& c : cases) {
    ClipReceiver receiver;
    int i = 0;
    for (const Delivery& d : c.deliveries) {
      EXPECT_EQ(receiver.receive(d.piece), d.text) << c.name << ", delivery " << i;
      ++i;
    }
  }
}

TEST(ClipReceiver, ReceivesWhatTheSenderCut) {
  std::mt19937 rng(3);
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    const char* chars[] = {"é", "€", "a", "😀"};
    text += chars[rng() % 4];
  }
  text = "start é € 😀 " + text + " end";
  ClipSender sender(100);
  auto pieces = sender.send(text, 0);
  std::shuffle(pieces.begin(), pieces.end(), rng);
  ClipReceiver receiver;
  std::optional<std::string> got;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto r = receiver.receive(pieces[i]);
    EXPECT_EQ(r.has_value(), i + 1 == pieces.size());
    if (r) {
      got = r;
    }
  }
  EXPECT_EQ(receiver.finished(), 101u);
  EXPECT_FALSE(receiver.id().has_value());
  EXPECT_EQ(receiver.partCount(), 0u);
  EXPECT_EQ(got, text);
}

}  // namespace
}  // namespace qx

/*
 * Checks the JSON form of a paired host and the rules by which the store loads and saves, using a
 * blob held in memory. The blob counts writes and can be told to fail reads or writes. Stores
 * built from one MemoryBlob share its contents, which is how a second store reads what the first
 * wrote.
 */
#include "kit/security/PairedMacStore.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "kit/security/StoreFixtures.hpp"

namespace qx {
namespace {

using qx::testing::MemoryBlob;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

PairedMac mac(const std::string& id, bool withOptionals) {
  return PairedMac(id, "Studio", "00112233445566778899aabbccddeeff", Bytes(32, 7),
                   withOptionals ? std::optional<std::string>("[fe80::1%eth0]:5000") : std::nullopt, Date{1.25},
                   withOptionals ? std::optional<std::string>("0f0e0d0c0b0a09080706050403020100") : std::nullopt);
}

TEST(PairedMac, JsonFormLeavesOutAbsentMembers) {
  const json::Value full = mac("a", true).toJson();
  EXPECT_EQ(full.size(), 7u);
  // The key is 32 bytes of 7. Three of them encode as "BwcH"; ten such groups leave two bytes
  // over, hence the single '=' at the end.
  EXPECT_TRUE(full["key"] == "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=");
  const json::Value bare = mac("a", false).toJson();
  EXPECT_FALSE(bare.contains("host"));
  EXPECT_FALSE(bare.contains("hostID"));
  EXPECT_TRUE(PairedMac::fromJson(full) == mac("a", true));
  EXPECT_TRUE(PairedMac::fromJson(bare) == mac("a", false));
  json::Value nulls = bare;
  nulls["host"] = nullptr;
  nulls["hostID"] = nullptr;
  EXPECT_TRUE(PairedMac::fromJson(nulls) == mac("a", false));
  for (const char* key : {"id", "name", "deviceID", "key", "pairedAt"}) {
    json::Value missing = full;
    missing.erase(key);
    EXPECT_FALSE(PairedMac::fromJson(missing).has_value()) << key;
    json::Value mistyped = full;
    // An array is the wrong type for all five members, so one replacement value serves the whole
    // loop.
    mistyped[key] = json::Value::array();
    EXPECT_FALSE(PairedMac::fromJson(mistyped).has_value()) << key;
  }
  // A wrong type in an optional member does not count as absence: the record is refused.
  json::Value badHost = full;
  badHost["host"] = 5;
  EXPECT_FALSE(PairedMac::fromJson(badHost).has_value());
}

TEST(PairedMacStore, LoadAndSave) {
  MemoryBlob memory;
  PairedMacStore store(memory.blob());
  EXPECT_TRUE(store.load().empty());
  EXPECT_FALSE(store.unreadable());
  store.save({mac("a", true), mac("b", false)});
  EXPECT_EQ(memory.state->writes, 1);
  PairedMacStore again(memory.blob());
  EXPECT_TRUE(again.load() == (std::vector<PairedMac>{mac("a", true), mac("b", false)}));
  // A failed write is dropped silently.
  memory.state->writeFails = true;
  store.save({});
  // The flag speaks of the stored document's readability, so a failed write leaves it alone.
  EXPECT_FALSE(store.unreadable());
}

TEST(PairedMacStore, ANonFiniteDateWritesNothing) {
  MemoryBlob memory;
  PairedMacStore store(memory.blob());
  ASSERT_TRUE(store.save({mac("a", true)}));
  const auto stored = memory.state->stored;
  PairedMac bad = mac("b", false);
  for (const double date : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    bad.pairedAt = Date{date};
    // The good record is not saved either, since the dates of the whole list are checked before
    // anything is encoded.
    EXPECT_FALSE(store.save({mac("a", true), bad}));
    EXPECT_EQ(memory.state->writes, 1);
    EXPECT_TRUE(memory.state->stored == stored);
  }
}

TEST(PairedMacStore, NeverWritesOverWhatItCannotRead) {
  struct Case { const char* what; std::optional<Bytes> stored; bool readFails; };
  // Each case fails at a different step: the read, the JSON parse, the array check and the
  // decoding of a record.
  const Case cases[] = {
      {"read failure", std::nullopt, true},
      {"not JSON", text("{"), false},
      {"an object, not an array", text(R"({"id":"a"})"), false},
      {"a record without its key", text(R"([{"id":"a","name":"n","deviceID":"d","pairedAt":1}])"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Save before any load checks the document first.
    MemoryBlob memory;
    memory.state->stored = c.stored;
    memory.state->readFails = c.readFails;
    PairedMacStore store(memory.blob());
    store.save({mac("a", true)});
    EXPECT_TRUE(store.unreadable());
    EXPECT_EQ(memory.state->writes, 0);
    // A failed load, then saves that write nothing, then a good load re-enables saving.
    EXPECT_TRUE(store.load().empty());
    store.save({mac("a", true)});
    EXPECT_EQ(memory.state->writes, 0);
    EXPECT_TRUE(memory.state->stored == c.stored);
    // Mending the blob is not enough to allow saving again; the flag changes only when load runs,
    // as it does below.
    memory.state->readFails = false;
    memory.state->stored = text("[]");
    // This empty list looks just like the one from the failed load; unreadable() is what tells
    // them apart.
    EXPECT_TRUE(store.load().empty());
    EXPECT_FALSE(store.unreadable());
    store.save({mac("a", true)});
    EXPECT_EQ(memory.state->writes, 1);
    EXPECT_TRUE(PairedMacStore::decode(*memory.state->stored) == (std::vector<PairedMac>{mac("a", true)}));
  }
  // Before any load, an absent document is written.
  MemoryBlob empty;
  PairedMacStore fresh(empty.blob());
  // The load that save runs first finds no document, which leaves the store writable.
  fresh.save({mac("z", false)});
  EXPECT_EQ(empty.state->writes, 1);
}

}  // namespace
}  // namespace qx

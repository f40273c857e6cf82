/*
 * Drives the device store through first start, restart, failed writes, bad dates and unreadable
 * documents. The first tests use a blob in memory whose shared state can be told to fail and
 * counts the writes, so they can see that nothing was written, not just that an error came back.
 * The fixture at the end works on real files, where permissions, folders and FIFOs matter. One
 * list of undecodable documents serves both halves.
 */
#include "kit/security/PairedDeviceStore.hpp"

#include <fstream>
#include <limits>
#include <regex>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/security/StoreFixtures.hpp"
#include "testing/ScratchDir.hpp"

namespace qx {
namespace {

namespace fs = std::filesystem;
using qx::testing::MemoryBlob;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Equal arguments give equal records, so the tests can compare whole devices. The date ends in .5,
// which a double holds exactly.
PairedDevice device(const std::string& id, std::optional<Date> lastSeen = {}) {
  return PairedDevice(id, "Tablet " + id, Bytes(32, 0xab), Date{788918400.5}, lastSeen);
}

bool isUnreadable(const DeviceStoreError& e) { return std::holds_alternative<DeviceStoreUnreadable>(e); }

// Documents that must leave the store unreadable (and unwritten).
const char* const undecodable[] = {
    "not json",
    "",
    "[]",
    R"({"devices":[]})",
    R"({"macID":"0011223344556677"})",
    R"({"macID":7,"devices":[]})",
    R"({"macID":"0011223344556677","devices":{}})",
    R"({"macID":"0011223344556677","devices":[{"id":"a","name":"n","pairedAt":1}]})",
    R"({"macID":"0011223344556677","devices":[{"id":"a","name":"n","key":"AAE","pairedAt":1}]})",
    R"({"macID":"0011223344556677","devices":[{"id":"a","name":"n","key":"AA E=","pairedAt":1}]})",
    R"({"macID":"0011223344556677","devices":[{"id":"a","name":"n","key":"AAF=","pairedAt":1}]})",
    R"({"macID":"0011223344556677","devices":[{"id":"a","name":"n","key":"AAE=","pairedAt":"1"}]})",
    R"({"macID":"0011223344556677","devices":[{"id":"a","name":"n","key":"AAE=","pairedAt":1,"lastSeen":"x"}]})",
    R"({"macID":"0011223344556677","devices":[{"id":1,"name":"n","key":"AAE=","pairedAt":1}]})",
    R"({"macID":"0011223344556677","devices":[{"id":"a","name":"n","key":"AAE=","pairedAt":1e999}]})",
    R"({"macID":"0011223344556677","devices":[7]})",
    "{\"macID\":\"\xff\",\"devices\":[]}",
};

TEST(PairedDeviceStore, FirstStartWritesAFreshDocument) {
  MemoryBlob memory;
  PairedDeviceStore store(memory.blob());
  EXPECT_FALSE(store.unreadable());
  // The macID comes from eight random bytes, hence 16 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(store.macID(), std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(memory.state->writes, 1);
  ASSERT_TRUE(memory.state->stored.has_value());
  auto doc = json::parse(*memory.state->stored);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["macID"], store.macID());
  EXPECT_EQ((*doc)["devices"], json::Value::array());
  auto devices = store.load();
  ASSERT_TRUE(devices.has_value());
  EXPECT_TRUE(devices->empty());

  // The second start reads the same macID and writes nothing.
  PairedDeviceStore again(memory.blob());
  EXPECT_EQ(again.macID(), store.macID());
  EXPECT_EQ(memory.state->writes, 1);
  // Another first start gets another macID.
  MemoryBlob other;
  // With 64 random bits in each macID, an equal pair by chance is negligible.
  EXPECT_NE(PairedDeviceStore(other.blob()).macID(), store.macID());
}

// After a failed first write there is no earlier document that a save could destroy, so the store
// stays usable instead of being marked unreadable.
TEST(PairedDeviceStore, AFailedFirstWriteLeavesAUsableStore) {
  MemoryBlob memory;
  memory.state->writeFails = true;
  PairedDeviceStore store(memory.blob());
  EXPECT_FALSE(store.unreadable());
  // The counter includes the attempt that failed.
  EXPECT_EQ(memory.state->writes, 1);
  // A save failure reaches the caller; the list in memory already holds the new devices.
  auto saved = store.save({device("01")});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(std::holds_alternative<FileError>(saved.error()));
  EXPECT_EQ(store.load()->size(), 1u);
  memory.state->writeFails = false;
  ASSERT_TRUE(store.save({device("01"), device("02")}).has_value());
  auto reread = PairedDeviceStore::Contents::decodeJson(*memory.state->stored);
  ASSERT_TRUE(reread.has_value());
  // The macID made at the start reaches the blob with this save, so the next start will find the
  // same one.
  EXPECT_EQ(reread->macID, store.macID());
  EXPECT_TRUE(reread->devices == (std::vector<PairedDevice>{device("01"), device("02")}));
}

// JSON has no NaN or infinity: such a date would be written as null, and the whole document
// refused at the next start.
TEST(PairedDeviceStore, ANonFiniteDateFailsTheSaveAndChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    Date pairedAt;
    std::optional<Date> lastSeen;
  } cases[] = {
      {"pairedAt NaN", Date{nan}, {}},
      {"pairedAt +inf", Date{inf}, {}},
      {"pairedAt -inf", Date{-inf}, {}},
      {"lastSeen -inf", Date{1}, Date{-inf}},
      {"lastSeen NaN", Date{1}, Date{nan}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryBlob memory;
    PairedDeviceStore store(memory.blob());
    // A good document goes in first, so there is something a wrong save could damage.
    ASSERT_TRUE(store.save({device("01")}).has_value());
    const auto stored = memory.state->stored;
    // Two by now: one from the first start and one from the save above.
    const int writes = memory.state->writes;
    const PairedDevice bad("02", "Bad date", Bytes(32, 1), c.pairedAt, c.lastSeen);
    EXPECT_FALSE(bad.encodable());
    // The good device in the same list is not saved either: the check covers the whole list before
    // anything changes.
    auto saved = store.save({device("01"), bad});
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(std::holds_alternative<DeviceStoreUnencodable>(saved.error()));
    EXPECT_EQ(memory.state->writes, writes);
    EXPECT_TRUE(memory.state->stored == stored);
    // Had the list been assigned before the check, the bad record would show up here.
    EXPECT_TRUE(*store.load() == std::vector<PairedDevice>{device("01")});
    EXPECT_TRUE(PairedDeviceStore(memory.blob()).load().has_value()) << "the stored document still reads";
  }
}

// Runs a failed read and each undecodable document through the same checks: the constructor must
// mark the store, load and save must refuse, and the blob must stay as it was.
TEST(PairedDeviceStore, UnreadableStoresNeverWrite) {
  struct Case { std::string what; std::optional<Bytes> stored; bool readFails; };
  // Nothing is stored in this case, but the read fails. Taken for a first start, it would lead to
  // a fresh document being written over one that is merely locked.
  std::vector<Case> cases = {{"read failure (a locked keyring)", std::nullopt, true}};
  // The list holds near misses as well as plain garbage. "AAF=", for example, differs from the
  // valid "AAE=" just in the spare low bits of its last digit, which strict Base64 wants to be
  // zero.
  for (const char* doc : undecodable) cases.push_back({std::string("document ") + doc, text(doc), false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryBlob memory;
    memory.state->stored = c.stored;
    memory.state->readFails = c.readFails;
    PairedDeviceStore store(memory.blob());
    EXPECT_TRUE(store.unreadable());
    EXPECT_EQ(store.macID().size(), 16u);  // a fresh one for this run only
    auto loaded = store.load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(isUnreadable(loaded.error()));
    auto saved = store.save({device("01")});
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(isUnreadable(saved.error()));
    EXPECT_EQ(memory.state->writes, 0);
    EXPECT_TRUE(memory.state->stored == c.stored);
    // It stays unreadable even once the blob would read fine.
    memory.state->readFails = false;
    // The constructor set the flag, and load does not read the blob again.
    EXPECT_FALSE(store.load().has_value());
  }
}

// Unknown members such as "extra" and "v" must be skipped on reading. The list is then saved and
// read again to show that its values survive the round trip.
TEST(PairedDeviceStore, DecodesWhatThePlatformEncoderWrites) {
  // Escaped slashes, integer and fractional dates, an exponent, unknown and null members.
  const std::string doc =
      R"({"devices":[{"pairedAt":788918400,"name":"Tablet","key":"AAEC\/w==","id":"a1","extra":true},)"
      R"({"id":"b2","name":"Phone","key":"+\/8=","pairedAt":788918400.125,"lastSeen":7.889184005e8},)"
      R"({"id":"c3","name":"","key":"","pairedAt":-1.5,"lastSeen":null}],"macID":"0123456789abcdef","v":2})";
  MemoryBlob memory;
  memory.state->stored = text(doc);
  PairedDeviceStore store(memory.blob());
  ASSERT_FALSE(store.unreadable());
  EXPECT_EQ(store.macID(), "0123456789abcdef");
  auto devices = store.load();
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 3u);
  EXPECT_TRUE((*devices)[0] == PairedDevice("a1", "Tablet", Bytes{0, 1, 2, 0xff}, Date{788918400}, std::nullopt));
  // 7.889184005e8 is 788918400.5, and "+/8=" decodes to fb ff.
  EXPECT_TRUE((*devices)[1] == PairedDevice("b2", "Phone", Bytes{0xfb, 0xff}, Date{788918400.125}, Date{788918400.5}));
  // An empty name, an empty key and a negative date are all accepted.
  EXPECT_TRUE((*devices)[2] == PairedDevice("c3", "", Bytes{}, Date{-1.5}, std::nullopt));
  EXPECT_EQ(memory.state->writes, 0);

  // Written back: absent lastSeen leaves the key out, dates keep their values.
  ASSERT_TRUE(store.save(*devices).has_value());
  auto written = json::parse(*memory.state->stored);
  ASSERT_TRUE(written.has_value());
  // Device 0 had no lastSeen and device 2 had null; both come out without the member.
  EXPECT_FALSE((*written)["devices"][0].contains("lastSeen"));
  EXPECT_FALSE((*written)["devices"][2].contains("lastSeen"));
  EXPECT_EQ((*written)["devices"][1]["lastSeen"], 788918400.5);
  EXPECT_TRUE(PairedDeviceStore(memory.blob()).load() == devices);

  // An empty list is written as an empty array, not a deletion.
  ASSERT_TRUE(store.save({}).has_value());
  EXPECT_EQ(PairedDeviceStore::Contents::decodeJson(*memory.state->stored)->devices.size(), 0u);
  EXPECT_EQ((*json::parse(*memory.state->stored))["devices"], json::Value::array());
}

// Members are initialised in the order they stand: scratch has to come first, as dir refers to its
// path, and path is built from dir.
class PairedDeviceFileTest : public ::testing::Test {
 protected:
  static Bytes contents(const fs::path& p) { return testing::readAll(p); }
  testing::ScratchDir scratch{"qx-devices"};
  const fs::path& dir = scratch.path();
  const fs::path path = dir / "QX Host" / "devices.json";
};

// The test does not create the parent folder itself, so the first start has to cope without it.
TEST_F(PairedDeviceFileTest, FirstAndSecondStart) {
  auto first = PairedDeviceStore::forFile(path);
  ASSERT_FALSE(first.unreadable());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask leaves just the permission bits. The file holds device keys, so its owner alone may
  // read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(first.save({device("0a0b")}).has_value());
  auto second = PairedDeviceStore::forFile(path);
  EXPECT_EQ(second.macID(), first.macID());
  EXPECT_TRUE(second.load() == (std::vector<PairedDevice>{device("0a0b")}));
}

TEST_F(PairedDeviceFileTest, ReadsAPlatformStyleFileAsItIs) {
  // Escaped slashes, an integer and a fractional date, lastSeen missing on one device and null on
  // the other.
  const std::string doc =
      R"({"macID":"0123456789abcdef","devices":[{"id":"a1","name":"Tablet","key":"AAEC\/w==","pairedAt":788918400},)"
      R"({"id":"b2","name":"Phone","key":"+\/8=","pairedAt":788918400.125,"lastSeen":null}]})";
  fs::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary) << doc; }
  // The stream above was a temporary, closed at the end of its statement, so the store sees the
  // full text.
  auto store = PairedDeviceStore::forFile(path);
  ASSERT_FALSE(store.unreadable());
  EXPECT_EQ(store.macID(), "0123456789abcdef");
  auto devices = store.load();
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_TRUE((*devices)[0] == PairedDevice("a1", "Tablet", Bytes{0, 1, 2, 0xff}, Date{788918400}, std::nullopt));
  EXPECT_TRUE((*devices)[1] == PairedDevice("b2", "Phone", Bytes{0xfb, 0xff}, Date{788918400.125}, std::nullopt));
  EXPECT_TRUE(contents(path) == text(doc));  // loading rewrites nothing
}

TEST_F(PairedDeviceFileTest, UndecodableFilesKeepTheirBytes) {
  fs::create_directories(path.parent_path());
  // The list includes the empty document: an empty file counts as undecodable, not as absent, and
  // must stay empty.
  for (const char* doc : undecodable) {
    SCOPED_TRACE(doc);
    { std::ofstream(path, std::ios::binary) << doc; }
    auto store = PairedDeviceStore::forFile(path);
    EXPECT_TRUE(store.unreadable());
    EXPECT_FALSE(store.save({device("01")}).has_value());
    EXPECT_TRUE(contents(path) == text(doc));
  }
  // A directory or a FIFO in the file's place is unreadable, not "nothing stored".
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_TRUE(PairedDeviceStore::forFile(path).unreadable());
  EXPECT_TRUE(fs::is_empty(path));
  fs::remove(path);
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so the store
  // has to refuse it without blocking or this test would hang.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_TRUE(PairedDeviceStore::forFile(path).unreadable());
  EXPECT_TRUE(fs::is_fifo(path));
}

}  // namespace
}  // namespace qx

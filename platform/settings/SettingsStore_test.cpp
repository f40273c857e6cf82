/*
 * Exercises SettingsStore against real files in a temporary folder made for each test. Some tests
 * write through one store and read through another, which works because stores share the file and
 * no cached state. Others place raw bytes or a directory where the settings file belongs, and
 * check both the kind of error and that existing content survives. The last test changes
 * environment variables of the whole process, so it must not run alongside threads that read them.
 */
#include "platform/settings/SettingsStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace qx::settings {
namespace {

namespace fs = std::filesystem;

// Gives each test its own root, removed afterwards with everything in it. The settings folder
// below the root is not made here, so the first write through a store has to create it along with
// its parent.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qx-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ / "config" / "QX Host";
  }
  void TearDown() override { fs::remove_all(root_); }

  static void writeRaw(const fs::path& file, const std::string& bytes) {
    // Raw writes bypass the store, so the folder may not exist yet.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  static std::string readRaw(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Each call opens the file anew, so two results behave like two independent users of the same
  // settings.
  SettingsStore standard() {
    auto store = SettingsStore::openStandard(folder_);
    EXPECT_TRUE(store);
    return *store;
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(SettingsStoreTest, EveryTypeRoundTripsThroughTheFile) {
  auto store = standard();
  // 0xff cannot occur in UTF-8, so these bytes would not survive being stored as plain text.
  const std::vector<std::uint8_t> blob{0x00, 0xff, 0x10, 0x80, 0x7f};
  // Covers a two-byte character as well as a quote and a newline, which JSON has to escape.
  ASSERT_TRUE(store.setString("text", "caf\xc3\xa9 \"quoted\"\n"));
  ASSERT_TRUE(store.setBoolean("flag", true));
  ASSERT_TRUE(store.setInteger("small", -42));
  // The largest signed value has no exact double, so a detour through floating point would show up
  // here and not with -42.
  ASSERT_TRUE(store.setInteger("big", std::numeric_limits<std::int64_t>::max()));
  ASSERT_TRUE(store.setInteger("least", std::numeric_limits<std::int64_t>::min()));
  ASSERT_TRUE(store.setNumber("ratio", 0.1));
  ASSERT_TRUE(store.setBytes("blob", blob));
  ASSERT_TRUE(store.setBytes("empty", {}));

  // A second store on the same file sees every value, typed.
  auto again = standard();
  EXPECT_EQ(again.string("text"), "caf\xc3\xa9 \"quoted\"\n");
  EXPECT_EQ(again.boolean("flag"), true);
  EXPECT_EQ(again.integer("small"), -42);
  EXPECT_EQ(again.integer("big"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(again.integer("least"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(again.number("ratio"), 0.1);
  // An integer is also readable as a number; the reverse does not hold for a fraction such as 1.5.
  EXPECT_EQ(again.number("small"), -42.0);
  EXPECT_EQ(again.bytes("blob"), blob);
  // Empty bytes are stored as empty text and read back as present, unlike a missing key.
  EXPECT_EQ(again.bytes("empty"), std::vector<std::uint8_t>{});
  EXPECT_EQ(again.problem(), std::nullopt);

  // The file is one JSON object, bytes as Base64 text.
  auto document = nlohmann::json::parse(readRaw(folder_ / "settings.json"));
  // Five bytes make eight characters with one pad: 00 ff 10 becomes "AP8Q" and 80 7f becomes
  // "gH8=".
  EXPECT_EQ(document["blob"], "AP8QgH8=");

  // Overwrite with another type and remove.
  ASSERT_TRUE(store.setBoolean("text", false));
  // The key now holds a boolean, so the old text is gone and not merely hidden.
  EXPECT_EQ(again.string("text"), std::nullopt);
  EXPECT_EQ(again.boolean("text"), false);
  ASSERT_TRUE(store.remove("flag"));
  EXPECT_EQ(again.boolean("flag"), std::nullopt);
  // Removing a key that does not exist counts as success.
  ASSERT_TRUE(store.remove("never-there"));
}

TEST_F(SettingsStoreTest, WrongTypedMembersReadAbsent) {
  // In a raw literal \n stays two characters, so the JSON parser turns it into a newline and
  // b64bad holds valid Base64 followed by one stray character.
  writeRaw(folder_ / "settings.json",
           R"({"s":"plain text","b":true,"i":7,"u":18446744073709551615,"f":1.5,"n":null,"a":[1],"o":{"k":1},)"
           R"("b64bad":"AP8=\n","b64trail":"AB==","b64":"AP8="})");
  auto store = standard();
  struct Case {
    const char* key;
    // Whether each getter should find a value. A Base64 member is true for string as well, since
    // the two share one JSON type.
    bool string, boolean, integer, number, bytes;
  } cases[] = {
      {"s", true, false, false, false, false},
      {"b", false, true, false, false, false},
      {"i", false, false, true, true, false},
      {"u", false, false, false, true, false},  // above the signed range
      {"f", false, false, false, true, false},
      {"n", false, false, false, false, false},
      {"a", false, false, false, false, false},
      {"o", false, false, false, false, false},
      {"b64bad", true, false, false, false, false},
      {"b64trail", true, false, false, false, false},  // non-zero trailing bits
      {"b64", true, false, false, false, true},
      {"missing", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(store.string(c.key).has_value(), c.string);
    EXPECT_EQ(store.boolean(c.key).has_value(), c.boolean);
    EXPECT_EQ(store.integer(c.key).has_value(), c.integer);
    EXPECT_EQ(store.number(c.key).has_value(), c.number);
    EXPECT_EQ(store.bytes(c.key).has_value(), c.bytes);
  }
}

TEST_F(SettingsStoreTest, AnUnparsableFileIsNeverOverwritten) {
  // Covers an empty file, broken syntax, valid JSON that is not an object, text after the object,
  // also behind a byte order mark, and a string with a byte that is not UTF-8.
  const std::string contents[] = {
      "", "not json", "{\"a\":1", "[1,2,3]", "\"text\"", "{\"a\":1} trailing", "\xef\xbb\xbf{}x",
      "{\"bad\":\"\xff\"}",
  };
  const fs::path file = folder_ / "settings.json";
  for (const auto& bytes : contents) {
    SCOPED_TRACE(bytes);
    writeRaw(file, bytes);
    auto store = SettingsStore::openStandard(folder_);
    ASSERT_TRUE(store);  // opening works; the owner reads the problem and says so once
    ASSERT_TRUE(store->problem());
    EXPECT_EQ(store->problem()->kind, SettingsError::Kind::unparsable);
    EXPECT_EQ(store->string("a"), std::nullopt);
    EXPECT_EQ(store->integer("a"), std::nullopt);
    auto written = store->setString("a", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, SettingsError::Kind::unparsable);
    EXPECT_FALSE(store->remove("a"));
    EXPECT_FALSE(store->setBytes("a", std::vector<std::uint8_t>{1}));
    // Three refused changes later the file must still match byte for byte.
    EXPECT_EQ(readRaw(file), bytes);
    // The description names the file, never its contents.
    EXPECT_EQ(written.error().description.find("not json"), std::string::npos);
  }
}

TEST_F(SettingsStoreTest, WritesAPrivateFileInAPrivateFolder) {
  auto store = standard();
  ASSERT_TRUE(store.setInteger("k", 1));
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "settings.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_)) ++entries;
  // The one entry is settings.json itself.
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsStoreTest, TwoStoresOnOneFileKeepEachOthersWrites) {
  auto first = standard();
  auto second = standard();
  ASSERT_TRUE(first.setInteger("a", 1));
  ASSERT_TRUE(second.setInteger("b", 2));
  // This write has to load "b" from the file first. A store that kept its own copy of the document
  // would write back "a" and "c" and lose it.
  ASSERT_TRUE(first.setInteger("c", 3));
  EXPECT_EQ(second.integer("a"), 1);
  EXPECT_EQ(first.integer("b"), 2);
  EXPECT_EQ(second.integer("c"), 3);
}

TEST_F(SettingsStoreTest, RefusesTextThatIsNotUtf8AndNonFiniteNumbers) {
  auto store = standard();
  // A lead byte that promises one more byte, with none following.
  EXPECT_EQ(store.setString("k", "\xc3").error().kind, SettingsError::Kind::invalidText);
  EXPECT_EQ(store.setString("k", "\xed\xa0\x80").error().kind, SettingsError::Kind::invalidText);  // surrogate
  EXPECT_EQ(store.setString("k", "\xe0\x80\xaf").error().kind, SettingsError::Kind::invalidText);  // overlong
  // Here the value is fine and the key is not; both are refused with the same kind.
  EXPECT_EQ(store.setInteger("\xff", 1).error().kind, SettingsError::Kind::invalidText);
  EXPECT_EQ(store.setNumber("k", std::nan("")).error().kind, SettingsError::Kind::invalidText);
  EXPECT_EQ(store.setNumber("k", INFINITY).error().kind, SettingsError::Kind::invalidText);
  // Each refusal comes before the write, so no file has appeared.
  EXPECT_FALSE(fs::exists(folder_ / "settings.json"));
  // A four-byte character, U+1F600, shows that the checks do not stop at three bytes.
  ASSERT_TRUE(store.setString("k", "\xf0\x9f\x98\x80"));
  EXPECT_EQ(store.string("k"), "\xf0\x9f\x98\x80");
}

TEST_F(SettingsStoreTest, SuitesAreNamedFilesBesideTheStandardStore) {
  struct Case {
    // A std::string with an explicit length can hold the embedded zero byte of the last row; a
    // plain C string would end at "a" and look valid.
    std::string name;
    bool valid;
  } cases[] = {
      {"qx.relay", true},
      {"A-z_0.9", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"...", true},
      {"a/b", false},
      {"../x", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto suite = SettingsStore::openSuite(c.name, folder_);
    EXPECT_EQ(suite.has_value(), c.valid);
    if (!suite) {
      EXPECT_EQ(suite.error().kind, SettingsError::Kind::badSuiteName);
      continue;
    }
    // A valid name yields a file directly in the folder, even for "...".
    EXPECT_EQ(suite->file().parent_path(), folder_);
  }

  // A suite, even one called "settings", never shares the standard store's keys.
  auto standardStore = standard();
  ASSERT_TRUE(standardStore.setInteger("k", 1));
  for (const char* name : {"settings", "qx.relay"}) {
    auto suite = SettingsStore::openSuite(name, folder_);
    ASSERT_TRUE(suite);
    // The standard store has already saved "k", so finding it here would mean that the two share a
    // file.
    EXPECT_EQ(suite->integer("k"), std::nullopt) << name;
    ASSERT_TRUE(suite->setInteger("k", 2));
  }
  // Both suites have written 2 under the same key by now, and the standard value is still 1.
  EXPECT_EQ(standardStore.integer("k"), 1);
  EXPECT_EQ(SettingsStore::openSuite("settings", folder_)->integer("k"), 2);
}

TEST_F(SettingsStoreTest, AFileThatCannotBeReadFailsToOpen) {
  // A directory where the file should be cannot be read, whoever runs the test.
  fs::create_directories(folder_ / "qx.relay.suite.json");
  fs::create_directories(folder_ / "settings.json");
  auto suite = SettingsStore::openSuite("qx.relay", folder_);
  ASSERT_FALSE(suite);
  // Opening fails at once here, whereas a readable file with bad contents opens and reports its
  // problem later.
  EXPECT_EQ(suite.error().kind, SettingsError::Kind::readFailed);
  auto standardStore = SettingsStore::openStandard(folder_);
  ASSERT_FALSE(standardStore);
  EXPECT_EQ(standardStore.error().kind, SettingsError::Kind::readFailed);
}

TEST_F(SettingsStoreTest, AStoreWhoseFileBecomesUnreadableFailsItsWrites) {
  auto store = standard();
  ASSERT_TRUE(store.setInteger("k", 1));
  // Swapping the file for a directory affects the open store at its next call, because it holds a
  // path and not an open file.
  fs::remove(folder_ / "settings.json");
  fs::create_directories(folder_ / "settings.json");
  EXPECT_EQ(store.integer("k"), std::nullopt);
  // The kind is readFailed and not writeFailed, since an update loads the document before it
  // writes.
  EXPECT_EQ(store.setInteger("k", 2).error().kind, SettingsError::Kind::readFailed);
  EXPECT_EQ(store.problem()->kind, SettingsError::Kind::readFailed);
}

TEST_F(SettingsStoreTest, DefaultFolderFollowsXdgConfigHome) {
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the text that getenv pointed to. Further down, the old
  // pointers serve just to tell whether a variable was set.
  const std::string saved = savedConfig ? savedConfig : "";
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  EXPECT_EQ(SettingsStore::defaultFolder(), fs::path("/xdg/config/QX Host"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(SettingsStore::defaultFolder(), fs::path("/home/someone/.config/QX Host"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(SettingsStore::defaultFolder(), fs::path("/home/someone/.config/QX Host"));
  if (savedConfig) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace qx::settings

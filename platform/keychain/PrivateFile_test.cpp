/*
 * Exercises reading, atomic writing and stale-temporary cleanup against real files in a scratch
 * directory. Results of readFile have two levels: the outer one says whether the read worked, the
 * inner one whether there was an entry, so an absent file is a success without content. Writes go
 * through a hidden temporary beside the target, so the tests list the directory afterwards to see
 * what stays behind. Failures are checked by kind and by the path they name, some also by errno.
 */
#include "platform/keychain/PrivateFile.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/ScratchDir.hpp"

namespace qx::keychain {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class PrivateFileTest : public ::testing::Test {
 protected:
  std::set<std::string> names(const fs::path& where) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(where)) out.insert(e.path().filename().string());
    return out;
  }
  static void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // Keeps the permission, set-id and sticky bits and drops the file type: a regular file's 0100600
  // comes back as 0600.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  qx::testing::ScratchDir scratch{"qx-private"};
  // Refers into scratch, so scratch has to be declared first: members are constructed in
  // declaration order.
  const fs::path& dir = scratch.path();
};

TEST_F(PrivateFileTest, OnlyAMissingEntryReadsAbsent) {
  auto missing = readFile(dir / "devices.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  auto missingParent = readFile(dir / "no" / "such" / "file");
  ASSERT_TRUE(missingParent.has_value());
  EXPECT_FALSE(missingParent->has_value());

  put(dir / "plain", "x");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  {
    std::ofstream big(dir / "big", std::ios::binary);
    // Seeks to the limit and puts one byte there, which makes the size maxFileSize + 1 without
    // writing the gap. The enclosing block closes the stream before the reads below.
    big.seekp(static_cast<std::streamoff>(maxFileSize));
    big.put('x');
  }
  struct Case { const char* what; fs::path path; };
  // None of these means "no such entry". A path below a regular file, for instance, gives ENOTDIR
  // rather than ENOENT, so it must come back as an error and not as absent.
  const Case unreadable[] = {
      {"a directory", dir / "folder"},
      {"a FIFO (must not block)", dir / "fifo"},
      {"larger than the limit", dir / "big"},
      {"below a regular file", dir / "plain" / "child"},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.what);
    auto r = readFile(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, FileError::Kind::readFailed);
    EXPECT_EQ(r.error().path, c.path.string());
    EXPECT_NE(r.error().error, 0);
  }
}

TEST_F(PrivateFileTest, WritesPrivateFilesInPrivateNewDirectories) {
  const mode_t old = ::umask(0);  // even a permissive umask gives owner-only modes
  const fs::path target = dir / "a" / "b" / "host.key";
  // The zero bytes would cut the content short if it were handled as text anywhere on the way.
  const Bytes first{0, 1, 2, 0, 255};
  auto written = writeAtomically(first, target);
  ::umask(old);
  // The umask is process-wide, so it is put back before the first ASSERT, which would leave the
  // test early on failure.
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(mode(dir / "a"), 0700u);
  EXPECT_EQ(mode(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode(target), 0600u);
  auto back = readFile(target);
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, first);

  // Replacing keeps nothing but the target in the directory.
  const Bytes second{9};
  ASSERT_TRUE(writeAtomically(second, target).has_value());
  EXPECT_EQ(**readFile(target), second);
  EXPECT_EQ(names(dir / "a" / "b"), std::set<std::string>{"host.key"});
  // An existing directory keeps its mode.
  ASSERT_EQ(::chmod((dir / "a").c_str(), 0750), 0);
  ASSERT_TRUE(writeAtomically(Bytes{}, dir / "a" / "empty").has_value());
  EXPECT_EQ(mode(dir / "a"), 0750u);
  // A zero-length file is present with no bytes, which the inner optional keeps apart from a
  // missing one.
  auto empty = readFile(dir / "a" / "empty");
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

TEST_F(PrivateFileTest, TemporaryNameIsHiddenBesideTheTarget) {
  const std::regex shape(
      R"(\.devices\.json\.[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})");
  const fs::path a = temporaryPath(dir / "devices.json");
  const fs::path b = temporaryPath(dir / "devices.json");
  EXPECT_EQ(a.parent_path(), dir);
  EXPECT_TRUE(std::regex_match(a.filename().string(), shape)) << a;
  EXPECT_NE(a, b);

  // A name that leaves no room for the temporary one fails at the temporary file, naming it.
  const std::string longName(250, 'n');
  // The target's 250 bytes fit the usual 255-byte limit for one name, but the temporary adds two
  // dots and a 36-character UUID: 250 + 2 + 36 = 288.
  auto r = writeAtomically(Bytes{1}, dir / longName);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FileError::Kind::fileWriteNoPermission);
  EXPECT_EQ(r.error().error, ENAMETOOLONG);
  EXPECT_EQ(fs::path(r.error().path).parent_path(), dir);
  EXPECT_EQ(fs::path(r.error().path).filename().string().rfind("." + longName + ".", 0), 0u);
  EXPECT_TRUE(names(dir).empty());
}

TEST_F(PrivateFileTest, StaleTemporariesOfOneTargetAreRemoved) {
  const fs::path target = dir / "devices.json";
  ASSERT_TRUE(writeAtomically(Bytes{1}, target).has_value());
  // temporaryPath just makes up a name, a new one per call; put creates the file, as a writer that
  // died before its rename would leave it.
  put(temporaryPath(target), "left by a killed writer");
  put(temporaryPath(target), "another");
  const std::string kept[] = {
      ".devices.json.not-a-uuid",
      ".devices.json.0123456789ab-cdef-4012-8123-456789ABCDEF",  // dashes misplaced
      ".devices.json.01234567-89ab-4def-8123-456789ABCDEF",      // lower case
      ".host.key.01234567-89AB-4DEF-8123-456789ABCDEF",          // another target's
      "devices.json.01234567-89AB-4DEF-8123-456789ABCDEF",
  };
  for (const auto& name : kept) put(dir / name, "x");
  fs::create_directory(dir / ".devices.json.01234567-89AB-4DEF-8123-456789ABCDEF");  // not a file

  EXPECT_EQ(removeStaleTemporaries(target), 2u);
  std::set<std::string> want(std::begin(kept), std::end(kept));
  want.insert("devices.json");
  want.insert(".devices.json.01234567-89AB-4DEF-8123-456789ABCDEF");
  EXPECT_EQ(names(dir), want);
  EXPECT_EQ(**readFile(target), Bytes{1});
  EXPECT_EQ(removeStaleTemporaries(dir / "missing" / "devices.json"), 0u);
}

TEST_F(PrivateFileTest, FailedWritesLeaveOldContentAndNoTemporaryFile) {
  // The target is a non-empty directory: the rename fails.
  fs::create_directory(dir / "devices.json");
  put(dir / "devices.json" / "inside", "old");
  auto r = writeAtomically(Bytes{1, 2, 3}, dir / "devices.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FileError::Kind::fileWriteUnknown);
  // A failed rename is reported under the target's path, unlike the name-too-long case above,
  // which names the temporary.
  EXPECT_EQ(r.error().path, (dir / "devices.json").string());
  EXPECT_EQ(names(dir), std::set<std::string>{"devices.json"});
  EXPECT_EQ(names(dir / "devices.json"), std::set<std::string>{"inside"});

  // A regular file where a directory must go.
  put(dir / "blocker", "keep");
  auto d = writeAtomically(Bytes{1}, dir / "blocker" / "sub" / "file");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind, FileError::Kind::createDirectoryFailed);
  // The error names the component that stopped the directory creation, not the requested file or
  // its parent "sub".
  EXPECT_EQ(d.error().path, (dir / "blocker").string());
  EXPECT_EQ(**readFile(dir / "blocker"), (Bytes{'k', 'e', 'e', 'p'}));
}

}  // namespace
}  // namespace qx::keychain

// qx-controller against a qx-host process on loopback.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/Process.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/ScratchDir.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

class QxControllerProcess : public ::testing::Test {
 public:
  ScratchDir folder{"qx-controller"};
  std::filesystem::path store = folder.path() / "hosts" / "paired-macs.json";

  ProcessResult run(std::vector<std::string> args, std::string_view input = {}, std::chrono::milliseconds timeout = 60s) {
    ProcessOptions options;
    options.argv = {QX_CONTROLLER_BINARY, "--store", store.string(), "--loopback-only"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return runProcess(options, timeout, input);
  }
  static std::vector<nlohmann::json> lines(const std::string& out) {
    std::vector<nlohmann::json> all;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) all.push_back(j);
    }
    return all;
  }
};

TEST_F(QxControllerProcess, PairsListsConnectsRecordsAndSends) {
  QxHostProcess::Options options;
  options.binary = QX_HOST_BINARY;
  options.arguments = {"--no-advertise", "--pair", "--approve", "yes", "--loopback-only"};
  QxHostProcess host(options);
  auto link = host.waitForLink();
  ASSERT_TRUE(link.has_value()) << host.printable();

  // The link comes on standard input, not the command line; nothing secret is printed.
  auto paired = run({"pair", "-"}, *link + "\n");
  ASSERT_TRUE(paired.ok()) << withoutSecrets(paired.describe(), {*link});
  EXPECT_EQ(paired.out.find(*link), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto listed = run({"list"});
  ASSERT_TRUE(listed.ok()) << listed.describe();
  auto hosts = lines(listed.out);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_FALSE(hosts[0].contains("key"));
  const std::string id = hosts[0]["id"];

  const auto snaps = folder.path() / "snaps";
  const auto stream = folder.path() / "stream.hevc";
  auto connected = run({"connect", id, "--frames", "40", "--snapshots", snaps.string(), "--every", "10", "--record",
                        stream.string()});
  ASSERT_TRUE(connected.ok()) << connected.describe();
  int frames = 0;
  bool stats = false;
  for (const auto& j : lines(connected.out)) {
    if (j["t"] == "frame") frames += 1;
    if (j["t"] == "stats") stats = true;
  }
  EXPECT_GE(frames, 3);
  EXPECT_TRUE(stats);
  EXPECT_TRUE(std::filesystem::exists(snaps / "frame-000001.png"));
  EXPECT_GT(std::filesystem::file_size(stream), 1000u);
  if (auto probe = findExecutable("ffprobe")) {
    ProcessOptions probeOptions;
    probeOptions.argv = {*probe, "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", stream.string()};
    auto probed = runProcess(probeOptions, 30s);
    EXPECT_NE(probed.out.find("hevc"), std::string::npos) << probed.describe();
  }

  auto sent = run({"send", id, "--text", "hello"});
  ASSERT_TRUE(sent.ok()) << sent.describe();
  EXPECT_TRUE(host.waitForOut("\"typing\"", 5s)) << host.printable();

  // A script: a click at a pixel and a key.
  const auto script = folder.path() / "script.txt";
  {
    std::ofstream f(script);
    f << "click 100 100\nkey returnKey\nbogus line\nwait-acked\nquit\n";
  }
  auto scripted = run({"connect", id, "--script", script.string()});
  ASSERT_TRUE(scripted.ok()) << scripted.describe();
  bool error = false;
  for (const auto& j : lines(scripted.out)) error = error || j["t"] == "error";
  EXPECT_TRUE(error);  // the bad line, reported and skipped
  EXPECT_TRUE(host.waitForOut("pointerAt", 5s)) << host.printable();
  EXPECT_TRUE(host.waitForOut("click", 5s)) << host.printable();

  // Usage errors exit 2; an unknown host is a failure.
  EXPECT_EQ(run({"pair", "qxremote://nonsense"}).exitCode, 2);
  EXPECT_EQ(run({"connect", "ffff"}).exitCode, 1);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"connect", id, "--away"},
                                               {"connect", id, "--rendezvous", "http://127.0.0.1:9"},
                                               {"connect", id, "--away", "--rendezvous", "not a url"},
                                               {"connect", id, "--away", "--rendezvous", "http://127.0.0.1:9", "--authorize", "maybe"},
                                               {"pair", "-", "--away", "--rendezvous", "http://127.0.0.1:9"}}) {
    EXPECT_EQ(run(args).exitCode, 2) << args.back();
  }
  EXPECT_EQ(run({"forget", id}).exitCode, 0);
  EXPECT_TRUE(lines(run({"list"}).out).empty());
}

TEST_F(QxControllerProcess, AnUnreadableListIsReportedAndKept) {
  std::filesystem::create_directories(store.parent_path());
  { std::ofstream(store) << "not json"; }
  auto listed = run({"list"});
  EXPECT_EQ(listed.exitCode, 1);
  auto forgot = run({"forget", "abc"});
  EXPECT_EQ(forgot.exitCode, 1);
  std::ifstream in(store);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "not json");
}

}  // namespace
}  // namespace qx::testing

// qx-controller against a qx-host process on loopback.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "controller/headless/ControllerOutput_test.hpp"
#include "kit/media/SyntheticPicture.hpp"
#include "testing/Process.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"
#include "testing/media/VideoStreams.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// The best PSNR of a picture against the practice screen's frames first ... last, and that
// frame (which frame a picture shows depends on when the host's screen started and what its
// encoder skipped).
std::pair<double, std::uint64_t> bestPsnr(const PixelBuffer& picture, std::uint64_t first, std::uint64_t last) {
  constexpr std::uint64_t threads = 4;
  std::vector<std::pair<double, std::uint64_t>> best(threads, {0.0, 0});
  std::vector<std::thread> workers;
  for (std::uint64_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto frame = PixelBuffer::allocate(PixelFormat::bgra, picture.width(), picture.height());
      for (std::uint64_t n = first + t; n <= last; n += threads) {
        paintSyntheticDesktop(frame, n);
        best[t] = std::max(best[t], std::pair{psnr(picture, frame), n});
      }
    });
  }
  for (auto& w : workers) w.join();
  return *std::max_element(best.begin(), best.end());
}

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
  // A controller left running; its output goes to files in the test's folder.
  struct Running {
    ChildProcess process;
    std::filesystem::path out, err;
    std::vector<nlohmann::json> lines() const { return jsonLines(readText(out)); }
    int count(const std::string& status) const {
      int n = 0;
      for (const auto& j : lines()) n += j["t"] == "status" && j["status"] == status ? 1 : 0;
      return n;
    }
  };
  Running spawn(std::vector<std::string> args) {
    static int runs = 0;
    Running r;
    ++runs;
    r.out = folder.path() / ("controller-" + std::to_string(runs) + ".out");
    r.err = folder.path() / ("controller-" + std::to_string(runs) + ".err");
    ProcessOptions options;
    options.argv = {QX_CONTROLLER_BINARY, "--store", store.string(), "--loopback-only"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.logPath = r.out.string();
    options.errPath = r.err.string();
    r.process = ChildProcess::spawn(options);
    return r;
  }
  std::string pairWith(QxHostProcess& host) {
    auto link = host.waitForLink();
    if (!link) return "";
    auto paired = run({"pair", "-"}, *link + "\n");
    for (const auto& j : jsonLines(paired.out)) {
      if (j["t"] == "paired") return j.value("id", "");
    }
    return "";
  }
};

TEST_F(QxControllerProcess, PairsListsConnectsRecordsAndSends) {
  QxHostProcess::Options options;
  options.binary = QX_HOST_BINARY;
  options.arguments = {"--no-advertise", "--pair", "--approve", "yes", "--loopback-only"};
  const auto hostStarted = std::chrono::steady_clock::now();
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
  auto hosts = jsonLines(listed.out);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_FALSE(hosts[0].contains("key"));
  const std::string id = hosts[0]["id"];

  const auto snaps = folder.path() / "snaps";
  const auto stream = folder.path() / "stream.hevc";
  auto connected = run({"connect", id, "--frames", "120", "--snapshots", snaps.string(), "--every", "30", "--record",
                        stream.string(), "--quality", "sharpText"});
  ASSERT_TRUE(connected.ok()) << connected.describe();
  int frames = 0;
  bool stats = false;
  std::vector<std::string> written;
  for (const auto& j : jsonLines(connected.out)) {
    if (j["t"] == "frame") {
      frames += 1;
      written.push_back(j.value("file", ""));
    }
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
    std::string why;
    auto streamed = testing::probe(stream.string(), &why);
    ASSERT_TRUE(streamed.has_value()) << why;
    EXPECT_EQ(streamed->width, 1280);
    EXPECT_EQ(streamed->height, 800);
  }
  // The snapshots show the practice screen at the video floor. The host's screen runs at 60
  // frames a second from its start at most, which bounds the frame numbers to try.
  if (auto ffmpeg = findExecutable("ffmpeg")) {
    const auto last = static_cast<std::uint64_t>(
        60 * std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStarted).count() + 60);
    // Sharp text (full chroma) is asked for at the start. How sharp later pictures are is the
    // host's rate under the machine's load (a loaded test build makes it cut its rate), so the
    // floor is checked on the best of the first two snapshots: a fault in decoding, colour
    // or scaling fails them all.
    ASSERT_GE(written.size(), 2u);
    double best = 0;
    std::uint64_t from = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      auto picture = readPng(*ffmpeg, written[i], 1280, 800);
      ASSERT_FALSE(picture.empty()) << written[i];
      const auto [db, frame] = bestPsnr(picture, from, last);
      std::printf("%s: PSNR %.1f dB against the practice screen's frame %llu\n", written[i].c_str(), db,
                  static_cast<unsigned long long>(frame));
      best = std::max(best, db);
      from = frame + 1;  // later pictures show later frames
    }
    EXPECT_GE(best, 30.0) << connected.out.substr(connected.out.rfind("{\"bytes"));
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
  for (const auto& j : jsonLines(scripted.out)) error = error || j["t"] == "error";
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
  EXPECT_TRUE(jsonLines(run({"list"}).out).empty());
}

TEST_F(QxControllerProcess, ComesBackAfterAHostRestartAndEndsCleanlyOnEitherSignal) {
  QxHostProcess::Options options;
  options.binary = QX_HOST_BINARY;
  options.arguments = {"--no-advertise", "--pair", "--approve", "yes", "--loopback-only"};
  QxHostProcess host(options);
  const std::string id = pairWith(host);
  ASSERT_FALSE(id.empty()) << host.printable();

  // Killed and started again on the same port and folder: the controller searches, then
  // connects again within its longest back-off and the time a session start takes.
  auto watching = spawn({"connect", id, "--seconds", "120"});
  ASSERT_TRUE(waitFor([&] { return watching.count("connected") >= 1; }, 30s)) << readText(watching.err);
  ASSERT_TRUE(host.signal(SIGKILL));
  ASSERT_TRUE(host.waitExit(5s));
  ASSERT_TRUE(waitFor([&] { return watching.count("searching") >= 1; }, 10s)) << readText(watching.out);
  host.restart();
  EXPECT_TRUE(waitFor([&] { return watching.count("connected") >= 2; }, 5s + 4s)) << readText(watching.out)
                                                                                    << host.printable();

  // SIGTERM of the controller: exit 0, and the host hears the byes at once.
  ASSERT_TRUE(waitFor([&] { return host.countErr("Connected: ") + host.countErr("Resumed: ") >= 1; }, 10s))
      << host.printable();
  ::kill(watching.process.pid(), SIGTERM);
  auto ended = watching.process.waitExit(10s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
  EXPECT_TRUE(host.waitForErr("Disconnected: ", 2s)) << host.printable();

  // SIGTERM of the host: endedByHost, exit 1, and no attempt after it.
  auto second = spawn({"connect", id, "--seconds", "120"});
  ASSERT_TRUE(waitFor([&] { return second.count("connected") >= 1; }, 30s)) << readText(second.err);
  ASSERT_TRUE(host.signal(SIGTERM));
  auto gone = second.process.waitExit(15s);
  ASSERT_TRUE(gone.has_value()) << readText(second.out);
  EXPECT_TRUE(WIFEXITED(*gone) && WEXITSTATUS(*gone) == 1) << *gone;
  const auto all = second.lines();
  auto endedAt = std::find_if(all.begin(), all.end(),
                              [](const nlohmann::json& j) { return j["t"] == "status" && j["status"] == "endedByHost"; });
  ASSERT_NE(endedAt, all.end()) << readText(second.out);
  EXPECT_TRUE(std::none_of(endedAt, all.end(), [](const nlohmann::json& j) {
    return j["t"] == "status" && (j["status"] == "connecting" || j["status"] == "searching");
  })) << readText(second.out);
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

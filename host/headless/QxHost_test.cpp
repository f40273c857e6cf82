// qx-host as a process: pairs by its printed link, serves frames, logs input as JSON lines and
// says goodbye on SIGTERM. Its standard output carries JSON lines only; the code and link go to
// standard error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "testing/QxHostProcess.hpp"
#include "kit/protocol/UDPSocket.hpp"
#include "kit/security/Json.hpp"
#include "kit/security/PairingCode.hpp"
#include "testing/Process.hpp"
#include "testing/Require.hpp"
#include "testing/PseudoTerminal.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/TestController.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// The rest of the last complete line that starts with prefix.
std::optional<std::string> lastLineAfter(const std::string& text, const std::string& prefix) {
  std::optional<std::string> last;
  // The host may be in the middle of writing a line, so the text is cut just after its last
  // newline: with prefix "A: ", "A: 1\nA: 2" is searched as "A: 1\n" and gives "1". With no
  // newline at all, rfind returns npos, npos + 1 wraps to 0, and the result is nullopt.
  std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 matches only at the start of a line, so a prefix further along does
    // not count. Later matches overwrite earlier ones.
    if (line.rfind(prefix, 0) == 0) last = line.substr(prefix.size());
  }
  return last;
}

// One host process lives through the whole test. The link it prints supplies address and code,
// pairing by that code yields a grant, and the grant's ID and key open the second session. The two
// output files are judged in full only after the process has exited, when nothing more can be
// appended.
TEST(QxHost, PairsServesLogsInputAndSaysGoodbyeOnTerm) {
  ScratchDir folder("qx-host-test");
  const auto out = folder.path() / "stdout.log";
  const auto err = folder.path() / "stderr.log";
  // A settings file that does not parse: one line says so, without its text, and serving goes on.
  const auto config = folder.path() / "config";
  std::filesystem::create_directories(config / "QX Host");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // host is spawned. The odd word in it is searched for later in standard error.
  std::ofstream(config / "QX Host" / "settings.json") << "{\"qx.versions\": unfinished-marker";
  ProcessOptions options;
  options.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise", "--pair", "--approve", "yes",
                  "--data", (folder.path() / "data").string()};
  options.setEnv = {{"XDG_CONFIG_HOME", config.string()}};
  options.logPath = out.string();
  options.errPath = err.string();
  ChildProcess host = ChildProcess::spawn(options);

  const auto link = waitForLineAfter(err, "Pairing link: ");
  ASSERT_TRUE(link) << withoutSecrets(readText(err));
  const auto code = PairingCode::fromURL(*link);
  ASSERT_TRUE(code && code->host);
  const std::string codeText = code->code();
  const auto address = UDPSocket::resolve(*code->host);
  ASSERT_TRUE(address);
  TestController controller(*address);

  auto pairing = controller.pair(*code, "Test Pad", 5000ms);
  ASSERT_TRUE(pairing);
  // The grant is awaited only after a first sealed packet has gone out on the new link; this ping
  // is that packet.
  controller.send(*pairing, Packet{Ping{1}});
  auto grant = controller.waitFor<PairingGrant>(*pairing, 5s);
  ASSERT_TRUE(grant);
  EXPECT_FALSE(grant->macName.empty());
  controller.send(*pairing, Packet{ByeReason::goingAway});

  // This session is opened from the grant alone, without the pairing code, so it shows that the
  // host recognises the device it has just paired.
  auto link2 = controller.connect(grant->deviceID, grant->key, {}, 5000ms);
  ASSERT_TRUE(link2);
  controller.send(*link2, Packet{Ping{2}});
  ASSERT_TRUE(controller.waitFor<Pong>(*link2, 5s));
  EXPECT_TRUE(controller.waitFor<VideoFragment>(*link2, 20s)) << "no frame of the practice screen";

  const DataBody body{0, {}, {SequencedEvent{1, {}, InputEvent{ClickEvent{MouseButton::left, 1}}}}};
  std::optional<DataBody> ack;
  // A datagram can be lost, so the same body with the same sequence number 1 is sent up to 20
  // times, 500 ms apart, about 10 s in all. A timeout leaves ack empty and an ack of another
  // number does not count; both lead to another send.
  for (int i = 0; i < 20 && !(ack && ack->ack == 1); ++i) {
    controller.send(*link2, Packet{body});
    ack = controller.waitFor<DataBody>(*link2, 500ms);
  }
  ASSERT_TRUE(ack && ack->ack == 1);
  // The ack and the log line reach the test by different ways, so the file is read again until the
  // line shows up.
  EXPECT_TRUE(waitFor([&] { return readText(out).find(R"("t":"click")") != std::string::npos; }, 5s))
      << withoutSecrets(readText(out), {codeText, *link});

  // The second session is deliberately still open here: the goodbye needs a connected controller
  // to receive it.
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(controller.waitFor<ByeReason>(*link2, 10s), ByeReason::endedByHost);
  const auto status = host.waitExit(10s);
  ASSERT_TRUE(status);
  // A process killed by the signal itself would fail here, as WIFEXITED holds only for one that
  // ended through exit.
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  // Standard output: complete JSON lines, each an object with a "t" member, and nothing meant for
  // a person. Failures name the line, never its text (it might hold the code).
  const std::string stdoutText = readText(out);
  const std::string stderrText = readText(err);
  // This has to stop the test on empty output, because back() on an empty string is undefined.
  ASSERT_FALSE(stdoutText.empty());
  EXPECT_EQ(stdoutText.back(), '\n') << "the last line is cut";
  std::istringstream lines(stdoutText);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const auto doc = json::parse(ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    EXPECT_TRUE(doc && doc->is_object() && doc->contains("t") && (*doc)["t"].is_string())
        << "standard output line " << number << " (" << line.size() << " bytes) is not a JSON line";
  }
  // The search uses the code's symbols run together, as "AB-CD" would become "ABCD".
  std::string symbols = codeText;
  std::erase(symbols, '-');
  for (const std::string& text : {std::string("Listening on port"), std::string("Pairing"), symbols, *link}) {
    EXPECT_EQ(stdoutText.find(text), std::string::npos) << "standard output holds text meant for standard error";
  }
  // The port comes from the printed link, so this also checks that the link and the listening
  // message agree.
  EXPECT_NE(stderrText.find("Listening on port " + std::to_string(address->port())), std::string::npos)
      << withoutSecrets(stderrText);
  EXPECT_EQ(occurrences(stderrText, "is not a settings document"), 1U) << withoutSecrets(stderrText);
  EXPECT_EQ(stderrText.find("unfinished-marker"), std::string::npos) << "the settings text was printed";
  EXPECT_NE(stderrText.find("Pairing code: " + codeText + "\n"), std::string::npos) << "the code is not on standard error";
  EXPECT_NE(stderrText.find("Pairing link: " + *link + "\n"), std::string::npos) << "the link is not on standard error";
}

// Questions go to the terminal: a line answers the pending one (anything but y refuses), "p"
// opens a new window, and SIGTERM still stops the host cleanly while a question waits.
TEST(QxHost, AsksOnTheTerminalAndStopsWhileAQuestionWaits) {
  auto tty = PseudoTerminal::open();
  QX_REQUIRE_OR_SKIP(tty.has_value(), "no pseudo-terminal");
  // ASSERT_TRUE returns only from this lambda: a failed write marks the test as failed, but the
  // caller carries on.
  auto type = [&](const std::string& line) { ASSERT_TRUE(tty->type(line)); };

  ScratchDir folder("qx-host-ask");
  const auto err = folder.path() / "stderr.log";
  ProcessOptions options;
  options.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise", "--pair", "--data", (folder.path() / "data").string()};
  options.errPath = err.string();
  options.passFd = tty->terminal();
  // The terminal becomes the child's standard input, while its questions are read from the
  // standard error file.
  options.passAs = 0;
  ChildProcess host = ChildProcess::spawn(options);
  // Must follow the spawn, since the child gets its descriptor from this one.
  tty->closeTerminal();

  const auto link = waitForLineAfter(err, "Pairing link: ");
  ASSERT_TRUE(link) << withoutSecrets(readText(err));
  auto code = PairingCode::fromURL(*link);
  ASSERT_TRUE(code && code->host);
  const auto address = UDPSocket::resolve(*code->host);
  ASSERT_TRUE(address);
  const std::string question = "Pair with \"Test Pad\"? [y/N]";

  TestController refused(*address);
  auto first = refused.pair(*code, "Test Pad", 5000ms);
  ASSERT_TRUE(first);
  refused.send(*first, Packet{Ping{1}});
  // The answer is typed only once the question is visible, so that the line reaches a pending
  // question. The file keeps earlier output, hence the later wait for a count of 2.
  ASSERT_TRUE(waitFor([&] { return occurrences(readText(err), question) == 1; }, 10s)) << withoutSecrets(readText(err), {*link});
  type("n\n");
  EXPECT_EQ(refused.waitFor<ByeReason>(*first, 5s), ByeReason::denied);
  EXPECT_TRUE(waitFor([&] { return readText(err).find("Pairing with \"Test Pad\" refused\n") != std::string::npos; }, 5s))
      << withoutSecrets(readText(err), {*link});

  type("p\n");
  std::optional<std::string> secondLink;
  ASSERT_TRUE(waitFor([&] {
    // The file still holds the first link, so the newest one is taken and must differ from it.
    secondLink = lastLineAfter(readText(err), "Pairing link: ");
    return secondLink && *secondLink != *link;
  }, 10s)) << withoutSecrets(readText(err), {*link});
  code = PairingCode::fromURL(*secondLink);
  ASSERT_TRUE(code);
  TestController waiting(*address);
  auto second = waiting.pair(*code, "Test Pad", 5000ms);
  ASSERT_TRUE(second);
  waiting.send(*second, Packet{Ping{1}});
  ASSERT_TRUE(waitFor([&] { return occurrences(readText(err), question) == 2; }, 10s))
      << withoutSecrets(readText(err), {*link, *secondLink});

  // No answer has been typed to the second question, so the signal arrives while it is pending.
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(waiting.waitFor<ByeReason>(*second, 10s), ByeReason::endedByHost);
  const auto status = host.waitExit(10s);
  ASSERT_TRUE(status) << "the host did not stop while a question waited";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Failures before serving: one line that names the cause, exit 1.
TEST(QxHost, StartupFailuresSayWhyInOneLine) {
  ScratchDir folder("qx-host-fail");
  const int taken = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof bound;
  // The port in bound is still 0, so the kernel picks a free one and getsockname reads it back.
  // The socket stays open until the cases have run, which keeps the port occupied.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const std::string port = std::to_string(ntohs(bound.sin_port));

  std::ofstream(folder.path() / "plain-file") << "x";
  const auto locked = folder.path() / "locked";
  std::filesystem::create_directories(locked);
  // A flock belongs to the open file description, which an inherited descriptor would share;
  // O_CLOEXEC keeps it out of the spawned hosts.
  const int lock = ::open((locked / "host.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string line;
  };
  // Each case breaks one thing only: the first has an unused data folder, and the other two name
  // no port. The system error texts are part of the expected lines.
  const std::vector<Case> cases = {
      {"port taken", {"--port", port, "--data", (folder.path() / "free").string()},
       "qx-host: cannot listen: Address already in use\n"},
      {"folder below a file", {"--data", (folder.path() / "plain-file" / "data").string()},
       "qx-host: cannot use the data folder " + (folder.path() / "plain-file" / "data").string() + ": Not a directory\n"},
      {"folder in use", {"--data", locked.string()}, "qx-host: another host already uses " + locked.string() + "\n"},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise"};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    // Points the settings lookup into the scratch folder, so the user's own settings cannot affect
    // the output.
    options.setEnv = {{"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
    const auto result = runProcess(options, 20s);
    EXPECT_EQ(result.exitCode, 1) << c.what << ": " << withoutSecrets(result.err);
    // Whole-text equality also fails on any extra line.
    EXPECT_EQ(result.err, c.line) << c.what;
  }
  ::close(lock);
  ::close(taken);
}

}  // namespace
}  // namespace qx::testing

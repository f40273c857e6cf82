// qx-host as a process where things go wrong: a pairing that cannot be kept, a data folder or
// identity that cannot be trusted, junk peers and wrong codes, and stray answers typed on the
// terminal. Each says what happened in one line and leaves what is stored alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/QxHostProcess.hpp"
#include "kit/protocol/UDPSocket.hpp"
#include "kit/security/PairingCode.hpp"
#include "testing/Process.hpp"
#include "testing/Require.hpp"
#include "testing/PseudoTerminal.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/TestController.hpp"
#include "testing/UdpEndpoint.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// A qx-host on loopback with its standard error in a file, stopped by its PID.
struct Host {
  // The tests send SIGTERM to its pid and then read the exit status.
  ChildProcess process;
  std::filesystem::path err;

  // Returns as soon as the process is spawned. A test must wait with code() or listening() before
  // it talks to the host.
  static Host start(const ScratchDir& folder, const std::filesystem::path& data, std::vector<std::string> extra = {}) {
    Host host;
    // A number per start gives each host its own file, so waiting for a line cannot find one
    // printed by an earlier host in the same folder.
    host.err = folder.path() / ("stderr-" + std::to_string(counter()++) + ".log");
    ProcessOptions options;
    options.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise", "--data", data.string()};
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    // Settings are looked up in the scratch folder, so those of the person running the tests do
    // not change the result.
    options.setEnv = {{"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
    options.logPath = (folder.path() / "stdout.log").string();
    options.errPath = host.err.string();
    host.process = ChildProcess::spawn(options);
    return host;
  }
  std::string text() const { return readText(err); }
  // The pairing link once it is printed.
  std::optional<PairingCode> code(std::chrono::milliseconds timeout = 20s) const {
    // Waits for the whole line; a link read halfway would not parse. Nothing comes back on a
    // timeout or when the link does not parse.
    const auto link = waitForLineAfter(err, "Pairing link: ", timeout);
    if (!link) return std::nullopt;
    return PairingCode::fromURL(*link);
  }
  bool says(const std::string& line, std::chrono::milliseconds timeout = 5s) const {
    // The newline makes sure the message is complete and ends there. Text before it on the same
    // line would still match.
    return waitFor([&] { return text().find(line + "\n") != std::string::npos; }, timeout);
  }
  bool listening() const {
    // No newline here, because the port number follows the prefix.
    return waitFor([&] { return text().find("Listening on port ") != std::string::npos; }, 20s);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

TEST(QxHostGuards, APairingThatCannotBeStoredIsRefusedAndSaysWhy) {
  ScratchDir folder("qx-host-unkept");
  const auto data = folder.path() / "data";
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  // Not valid JSON, so the list cannot be loaded, yet the bytes are known and can be compared at
  // the end.
  const std::string unreadable = "{\"devices\": not a device list";
  std::ofstream(data / "devices.json") << unreadable;

  // Approval is automatic, so the device list is the only thing left that can stop the pairing.
  Host host = Host::start(folder, data, {"--pair", "--approve", "yes"});
  const auto code = host.code();
  ASSERT_TRUE(code && code->host) << withoutSecrets(host.text());
  // The host goes on serving after this message, which is why a controller can still try to pair
  // below.
  ASSERT_TRUE(host.says("Allowed devices cannot be read")) << withoutSecrets(host.text());
  const auto address = UDPSocket::resolve(*code->host);
  ASSERT_TRUE(address);
  TestController controller(*address);
  auto link = controller.pair(*code, "Test Pad", 5000ms);
  ASSERT_TRUE(link);
  EXPECT_EQ(controller.waitFor<ByeReason>(*link, 5s), ByeReason::denied) << "the refusal of a pairing not completed";
  // The other tests get their grant after a ping like this one, so sending it makes the missing
  // grant meaningful.
  controller.send(*link, Packet{Ping{1}});
  EXPECT_FALSE(controller.waitFor<PairingGrant>(*link, 500ms)) << "never told it is paired";
  EXPECT_TRUE(host.says("Pairing with \"Test Pad\" not completed: The allowed devices could not be read, so no new "
                        "device can be kept"))
      << withoutSecrets(host.text());
  EXPECT_EQ(host.text().find("Paired with"), std::string::npos) << withoutSecrets(host.text());

  ASSERT_EQ(::kill(host.process.pid(), SIGTERM), 0);
  const auto status = host.process.waitExit(10s);
  ASSERT_TRUE(status && WIFEXITED(*status));
  // The first SIGTERM asks for a clean stop, so the host leaves with its own exit code instead of
  // being ended by the signal.
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(readText(data / "devices.json"), unreadable) << "what was stored is left as it was";
}

std::filesystem::perms modeOf(const std::filesystem::path& path) {
  // The mask keeps the sticky bit as well, so 1777 and 0777 compare as different.
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

// A new folder is made 0700 with its files 0600; an existing one keeps its mode; one that others
// can write to, or that is not the user's, is refused with one line and left as it was.
TEST(QxHostGuards, TheDataFolderKeepsItsModeAndMustBeTheUsers) {
  using std::filesystem::perms;
  ScratchDir folder("qx-host-folder");
  {
    // "parents" does not exist either, so the host has to make both levels.
    const auto fresh = folder.path() / "parents" / "fresh";
    Host host = Host::start(folder, fresh);
    ASSERT_TRUE(host.listening()) << withoutSecrets(host.text());
    EXPECT_EQ(modeOf(fresh), perms::owner_all);
    for (const char* file : {"host.key", "host.lock"}) {
      EXPECT_EQ(modeOf(fresh / file), perms::owner_read | perms::owner_write) << file;
    }
    ASSERT_EQ(::kill(host.process.pid(), SIGTERM), 0);
    const auto status = host.process.waitExit(10s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
  {
    const auto shared = folder.path() / "group-readable";
    std::filesystem::create_directories(shared);
    // Mode 0750: others in the group can read but not write, so the folder is accepted.
    std::filesystem::permissions(shared, perms::owner_all | perms::group_read | perms::group_exec);
    Host host = Host::start(folder, shared);
    ASSERT_TRUE(host.listening()) << withoutSecrets(host.text());
    EXPECT_EQ(modeOf(shared), perms::owner_all | perms::group_read | perms::group_exec) << "its mode is kept";
  }

  // Not the user's: as root a folder given to another user; otherwise one of the system's.
  std::filesystem::path foreign = "/usr/share";
  // For root, /usr/share would be its own folder and the check would find nothing wrong. Only root
  // can give a folder away, so the two cases need different folders.
  if (::geteuid() == 0) {
    foreign = folder.path() / "foreign";
    std::filesystem::create_directories(foreign);
    std::filesystem::permissions(foreign, perms::owner_all);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  struct Case {
    std::string what;
    std::filesystem::path path;
    perms mode;
    std::string line;
  };
  std::vector<Case> cases;
  // 0770, 0777 and 1777. The sticky bit stops others from deleting files but not from adding them,
  // so that folder is refused too.
  for (const auto mode : {perms::owner_all | perms::group_all, perms::all, perms::all | perms::sticky_bit}) {
    // The number in the name is decimal, 0770 giving "open-504"; it only has to differ between
    // cases.
    const auto path = folder.path() / ("open-" + std::to_string(static_cast<int>(mode)));
    std::filesystem::create_directories(path);
    // Set on its own, since the umask may take bits away when the folder is made.
    std::filesystem::permissions(path, mode);
    char octal[8];
    // At least four octal digits, as the host prints them: 0770 and 1777.
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    cases.push_back({"mode " + std::string(octal), path, mode,
                     "qx-host: refusing the data folder " + path.string() + ": others can write to it (mode " + octal +
                         ")\n"});
  }
  // The mode is read before the host runs, so the check below compares with the state the host
  // found.
  cases.push_back({"another user's", foreign, modeOf(foreign),
                   "qx-host: refusing the data folder " + foreign.string() + ": it belongs to another user\n"});
  for (const auto& c : cases) {
    ProcessOptions options;
    options.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise", "--data", c.path.string()};
    options.setEnv = {{"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
    // The host must end by itself here, so the call waits for its exit instead of using Host,
    // which is stopped by a signal.
    const auto result = runProcess(options, 20s);
    EXPECT_EQ(result.exitCode, 1) << c.what << ": " << withoutSecrets(result.err);
    // Compares all of standard error, so a second line would fail the test as well.
    EXPECT_EQ(result.err, c.line) << c.what;
    EXPECT_EQ(modeOf(c.path), c.mode) << c.what << ": the mode was changed";
    // The folder is checked before the lock file is made, so a refusal leaves no trace.
    EXPECT_FALSE(std::filesystem::exists(c.path / "host.lock")) << c.what << ": something was written";
  }
}

// No serving without an identity: a key that cannot be read, has the wrong size or cannot be
// written ends the host with one line naming the file and why; a stored key is left alone.
TEST(QxHostGuards, WithoutAnIdentityTheHostDoesNotServe) {
  ScratchDir folder("qx-host-identity");
  struct Case {
    std::string what;
    std::string dir;
    std::function<void(const std::filesystem::path&)> prepare;
    std::string reason;
    // Words put in front of the host's command. With prlimit --fsize=0 no file can grow. The
    // ignored SIGXFSZ is inherited through exec, so the host's write fails with "File too large"
    // instead of the signal ending it.
    std::vector<std::string> launcher;
  };
  const auto prlimit = findExecutable("prlimit");
  QX_REQUIRE_OR_SKIP(prlimit.has_value(), "no prlimit to stop the host writing");
  // Writes that go over the file-size limit fail instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  const std::vector<Case> cases = {
      {"31 bytes", "short",
       [](const std::filesystem::path& data) { std::ofstream(data / "host.key", std::ios::binary) << std::string(31, 'k'); },
       "has the wrong size (a key is 32 bytes); it is left as it is", {}},
      {"a folder", "folder", [](const std::filesystem::path& data) { std::filesystem::create_directories(data / "host.key"); },
       "", {}},
      {"no room to write it", "full", [](const std::filesystem::path&) {}, "", {*prlimit, "--fsize=0", "--"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = folder.path() / c.dir;
    std::filesystem::create_directories(data);
    // Mode 0700 gets the folder past its own check, so the identity is what fails.
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    c.prepare(data);
    const auto key = data / "host.key";
    // Stays empty for the folder and for the key that does not exist; the comparison at the end
    // then does not apply.
    const std::string before = std::filesystem::is_regular_file(key) ? readText(key) : "";
    ProcessOptions options;
    options.argv = c.launcher;
    for (const std::string& a : {std::string(QX_HOST_BINARY), std::string("--loopback-only"), std::string("--no-advertise"),
                                 std::string("--pair"), std::string("--data"), data.string()}) {
      options.argv.push_back(a);
    }
    options.setEnv = {{"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
    const auto result = runProcess(options, 20s);
    EXPECT_EQ(result.exitCode, 1) << withoutSecrets(result.err);
    std::string expected;
    if (c.dir == "short") expected = "qx-host: the host identity " + key.string() + " " + c.reason + "\n";
    // Opening a folder for reading works on Linux but reading it fails, hence "cannot read" with
    // the system's text. The full case gets as far as writing a new key, hence "cannot write".
    if (c.dir == "folder") expected = "qx-host: cannot read the host identity " + key.string() + ": Is a directory\n";
    if (c.dir == "full") expected = "qx-host: cannot write the host identity " + key.string() + ": File too large\n";
    EXPECT_EQ(result.err, expected);
    // The host was started with --pair, so a serving one would have printed a code.
    EXPECT_EQ(result.err.find("Pairing"), std::string::npos) << "it served";
    if (!before.empty()) {
      EXPECT_EQ(readText(key), before) << "the stored key was changed";
    }
  }
  ::signal(SIGXFSZ, SIG_DFL);
}

// 64 junk peers (16 each from 127.0.0.2 to 127.0.0.5, sending 01 00) do not keep a paired
// controller out: five new ones connect, each with one hello.
TEST(QxHostGuards, JunkPeersLeaveRoomForARealController) {
  ScratchDir folder("qx-host-junk");
  Host host = Host::start(folder, folder.path() / "data", {"--pair", "--approve", "yes"});
  const auto code = host.code();
  ASSERT_TRUE(code && code->host) << withoutSecrets(host.text());
  const auto address = UDPSocket::resolve(*code->host);
  ASSERT_TRUE(address);
  // Outlives the controller that earned it: the block below closes that one, and the later
  // controllers connect with this grant alone.
  std::optional<PairingGrant> grant;
  {
    TestController pairing(*address);
    auto link = pairing.pair(*code, "Test Pad", 5000ms);
    ASSERT_TRUE(link);
    pairing.send(*link, Packet{Ping{1}});
    grant = pairing.waitFor<PairingGrant>(*link, 5s);
    ASSERT_TRUE(grant);
  }

  std::vector<std::unique_ptr<UdpEndpoint>> junk;
  for (std::uint8_t source = 2; source <= 5; ++source) {
    const std::uint8_t ip[4] = {127, 0, 0, source};
    for (int i = 0; i < 16; ++i) junk.push_back(std::make_unique<UdpEndpoint>(*PeerAddress::make(ip, 0)));
  }
  const Bytes twoBytes{0x01, 0x00};
  int connected = 0;
  for (int round = 0; round < 5; ++round) {
    // Sent again in each round, so the junk is fresh when the real hello arrives.
    for (auto& peer : junk) peer->send(twoBytes, *address);
    // Past the hello bucket of 127.0.0.1 (two a second), which is not what this is about.
    std::this_thread::sleep_for(600ms);
    TestController controller(*address);
    auto hello = makeSessionHello(ByteView(grant->deviceID.data(), grant->deviceID.size()),
                                  ByteView(grant->key.data(), grant->key.size()));
    const auto reply = controller.helloReply(hello, 2s);  // sent once
    // A missed reply only leaves the count lower. All five rounds run, and the final check shows
    // how many got through.
    if (!reply) continue;
    auto link = finishHello(hello, *reply);
    if (!link) continue;
    controller.send(*link, Packet{Ping{2}});
    // The pong proves that the new link carries packets both ways, not only that the hello was
    // answered.
    if (controller.waitFor<Pong>(*link, 2s)) connected++;
  }
  EXPECT_EQ(connected, 5) << withoutSecrets(host.text());
}

// On the terminal: wrong codes pause pairing with one line; while a question waits, "p" and
// words that are no answer ask it again, and "yes" answers it.
TEST(QxHostGuards, WrongCodesPauseAndStrayAnswersAskAgain) {
  // The host reads typed lines only if its standard input is a terminal, so a pipe would have
  // every question refused.
  auto tty = PseudoTerminal::open();
  QX_REQUIRE_OR_SKIP(tty.has_value(), "no pseudo-terminal");
  auto type = [&](const std::string& line) { ASSERT_TRUE(tty->type(line)); };

  ScratchDir folder("qx-host-terminal");
  const auto err = folder.path() / "stderr.log";
  ProcessOptions options;
  options.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise", "--pair", "--data", (folder.path() / "data").string()};
  options.setEnv = {{"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
  options.errPath = err.string();
  options.passFd = tty->terminal();
  // The terminal side becomes descriptor 0 of the host, its standard input. Standard error still
  // goes to the file, where the test reads the prompts.
  options.passAs = 0;
  ChildProcess host = ChildProcess::spawn(options);
  // The host has its own copy now; the test keeps only the side it types on.
  tty->closeTerminal();
  auto text = [&] { return readText(err); };

  const auto link = waitForLineAfter(err, "Pairing link: ");
  ASSERT_TRUE(link) << withoutSecrets(text());
  auto code = PairingCode::fromURL(*link);
  ASSERT_TRUE(code && code->host);
  const auto address = UDPSocket::resolve(*code->host);
  ASSERT_TRUE(address);

  TestController guesser(*address);
  for (int i = 0; i < 5; ++i) {
    // Each guess is a code made here for the host's id, not the one the host printed, and goes out
    // from a new socket. Five of them are what the pause takes.
    guesser.sendRaw(makePairingHello(PairingCode::make(code->macID), "Guess").datagram, guesser.openSocket());
  }
  const std::string paused = "Pairing paused after 5 wrong codes; the code is taken again in ";
  // Exactly one line for all five guesses, not one for each.
  ASSERT_TRUE(waitFor([&] { return occurrences(text(), paused) == 1; }, 5s)) << withoutSecrets(text(), {*link});
  const auto left = lineAfter(text(), paused);
  ASSERT_TRUE(left);
  // The host rounds up, so 59.4 s left still reads "60 s"; "59 s" allows for a second lost on the
  // way.
  EXPECT_TRUE(*left == "60 s" || *left == "59 s") << *left;

  type("p\n");  // no question waits: a new window
  std::optional<std::string> second;
  ASSERT_TRUE(waitFor([&] { return occurrences(text(), "Pairing link: ") == 2; }, 10s)) << withoutSecrets(text(), {*link});
  std::istringstream lines(text());
  // lineAfter would return the first link, whose window is paused. Going through all lines leaves
  // the last one; 14 is the length of the prefix.
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Pairing link: ", 0) == 0) second = line.substr(14);
  }
  ASSERT_TRUE(second);
  code = PairingCode::fromURL(*second);
  ASSERT_TRUE(code);
  TestController owner(*address);
  // Works at once, within the 60 s pause, because the new window has a new code.
  auto pairing = owner.pair(*code, "Test Pad", 5000ms);
  ASSERT_TRUE(pairing);
  owner.send(*pairing, Packet{Ping{1}});
  const std::string question = "Pair with \"Test Pad\"? [y/N]";
  ASSERT_TRUE(waitFor([&] { return occurrences(text(), question) == 1; }, 10s)) << withoutSecrets(text(), {*link, *second});

  int asked = 1;
  // Typed one at a time with a wait in between: lines that arrive together would bring only one
  // new prompt. The count goes from 1 to 4, and "yess" shows that whole words are compared.
  for (const std::string stray : {"p", "maybe", "yess"}) {
    type(stray + "\n");
    ++asked;
    EXPECT_TRUE(waitFor([&] { return occurrences(text(), question) == static_cast<std::size_t>(asked); }, 5s))
        << stray << ": " << withoutSecrets(text(), {*link, *second});
  }
  EXPECT_EQ(occurrences(text(), "Pairing link: "), 2u) << "p opened a window while a question waited";
  // The blank and the capital are removed before the comparison, so this is a yes.
  type(" Yes\n");
  owner.send(*pairing, Packet{Ping{2}});
  // The grant comes only after the person's answer; until then the controller had a link but no
  // grant.
  EXPECT_TRUE(owner.waitFor<PairingGrant>(*pairing, 5s));
  EXPECT_TRUE(waitFor([&] { return text().find("Paired with Test Pad\n") != std::string::npos; }, 5s))
      << withoutSecrets(text(), {*link, *second});

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  const auto status = host.waitExit(10s);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace qx::testing

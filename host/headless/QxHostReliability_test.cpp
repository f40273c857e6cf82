// qx-host killed with SIGKILL at random moments while it pairs new devices and records
// connections (each one writes lastSeen) on one data folder. After every kill the device file
// still decodes, keeps the host's macID, and holds every device whose grant a controller got,
// with lastSeen stored for every answered connection; at the end a clean start lets each of
// them in. QX_KILL_SEED=<n> repeats a run.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/QxHostProcess.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/protocol/UDPSocket.hpp"
#include "kit/security/Blob.hpp"
#include "kit/security/PairedDeviceStore.hpp"
#include "kit/security/PairingCode.hpp"
#include "testing/Process.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/TestController.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 30;
constexpr int kConnectsPerRound = 3;  // with the pairing hello, within the host's hello burst

double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Device {
  PairingGrant grant;
  std::string id;                 // as the device file names it
  std::optional<double> seenAt;   // wall time before the latest connection the host answered
  bool lost = false;              // reported once, then left out
};

// SIGKILLs one PID from its own thread after a delay. The PID stays our unreaped child until
// this is joined, so the signal can only reach the process we started.
class Killer {
 public:
  explicit Killer(pid_t pid) : pid_(pid) {}
  ~Killer() { join(); }
  Killer(const Killer&) = delete;
  Killer& operator=(const Killer&) = delete;

  void arm(std::chrono::microseconds delay) {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      ::kill(pid_, SIGKILL);
      killed_ = true;
    });
  }
  bool armed() const { return thread_.joinable(); }
  bool killed() const { return killed_.load(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  pid_t pid_;
  std::thread thread_;
  std::atomic<bool> killed_{false};
};

// Controller steps that stop as soon as the host is gone. Each send of a hello or of a first
// sealed packet is a step; the killer is armed a random few milliseconds after the chosen one.
class Script {
 public:
  Script(TestController& controller, Killer& killer, int killStep, std::chrono::microseconds delay)
      : controller_(controller), killer_(killer), killStep_(killStep), delay_(delay) {}

  bool stopped() const { return killer_.killed(); }

  void step() {
    if (step_++ == killStep_) killer_.arm(delay_);
  }

  std::optional<Link> hello(PendingHello& hello, Millis timeout = 5000ms) {
    step();
    const auto deadline = Clock::now() + timeout;
    auto nextSend = Clock::now();
    while (!stopped() && Clock::now() < deadline) {
      if (Clock::now() >= nextSend) {
        controller_.sendRaw(hello.datagram);
        nextSend = Clock::now() + 250ms;
      }
      if (auto reply = controller_.socket().receiveRaw(20ms)) {
        if (auto link = finishHello(hello, *reply)) return link;
      }
    }
    return std::nullopt;
  }

  template <class T>
  std::optional<T> await(Link& link, Millis timeout = 5000ms) {
    const auto deadline = Clock::now() + timeout;
    while (!stopped() && Clock::now() < deadline) {
      if (auto got = controller_.waitFor<T>(link, 20ms)) return got;
    }
    return std::nullopt;
  }

  void send(Link& link, const Packet& packet) { controller_.send(link, packet); }

 private:
  TestController& controller_;
  Killer& killer_;
  int killStep_;
  std::chrono::microseconds delay_;
  int step_ = 0;
};

// The host's answer to one connection of a known device: its first sealed packet makes the host
// store lastSeen before it answers the ping.
bool connectOnce(Script& script, Device& device) {
  PendingHello hello = makeSessionHello(device.grant.deviceID, device.grant.key);
  const double before = unixNow();
  auto link = script.hello(hello);
  if (!link) return false;
  script.step();
  script.send(*link, Packet{Ping{1}});
  const bool answered = script.await<Pong>(*link).has_value();
  if (answered) device.seenAt = before;
  script.send(*link, Packet{ByeReason::goingAway});
  return answered;
}

// The device file as the store's own decoder reads it; fails the test once for each loss.
void checkDeviceFile(const std::filesystem::path& file, std::string& macID, std::vector<Device>& devices,
                     int round) {
  auto stored = readFile(file);
  ASSERT_TRUE(stored && stored->has_value()) << "round " << round << ": the device file cannot be read";
  auto contents = PairedDeviceStore::Contents::decodeJson(**stored);
  ASSERT_TRUE(contents) << "round " << round << ": the device file does not decode";
  if (macID.empty()) macID = contents->macID;
  EXPECT_TRUE(contents->macID == macID) << "round " << round << ": the host's macID changed";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    auto& device = devices[i];
    if (device.lost) continue;
    const auto found = std::find_if(contents->devices.begin(), contents->devices.end(),
                                    [&](const PairedDevice& d) { return d.id == device.id; });
    if (found == contents->devices.end()) {
      ADD_FAILURE() << "round " << round << ": granted device #" << i << " is gone from the file";
      device.lost = true;
      continue;
    }
    EXPECT_TRUE(found->key == Bytes(device.grant.key.begin(), device.grant.key.end()))
        << "round " << round << ": granted device #" << i << " has another key";
    if (device.seenAt && !(found->lastSeen && found->lastSeen->unixSeconds() >= *device.seenAt - 0.001)) {
      ADD_FAILURE() << "round " << round << ": device #" << i << " lost the lastSeen of an answered connection";
      device.seenAt.reset();
    }
  }
}

// Stale temporary files beside the device file: each is a kill that landed inside a write.
int temporaryFiles(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(".devices.json.", 0) == 0) ++count;
  }
  return count;
}

std::uint64_t chooseSeed() {
  if (const char* text = std::getenv("QX_KILL_SEED"); text != nullptr && *text != 0) {
    return std::strtoull(text, nullptr, 10);
  }
  return std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32);
}

struct Started {
  ChildProcess process;
  std::filesystem::path err;
};

Started startHost(const std::filesystem::path& folder, int round) {
  ProcessOptions options;
  options.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise", "--no-keep-awake", "--pair",
                  "--approve",    "yes",             "--data",         (folder / "data").string()};
  options.logPath = (folder / ("stdout-" + std::to_string(round) + ".log")).string();
  options.errPath = (folder / ("stderr-" + std::to_string(round) + ".log")).string();
  return Started{ChildProcess::spawn(options), options.errPath};
}

// The link of a started host once it is listening, checked against what must survive a kill.
std::optional<PairingCode> awaitLink(const Started& host, std::string& macID, int round,
                                     const Killer* killer = nullptr) {
  std::optional<std::string> link;
  const bool shown = waitFor(
      [&] { return (killer != nullptr && killer->killed()) || (link = lineAfter(readText(host.err), "Pairing link: ")); },
      20s);
  if (!link) {
    EXPECT_TRUE(shown) << "round " << round << ": no link\n" << withoutSecrets(readText(host.err));
    return std::nullopt;
  }
  const std::string err = readText(host.err);
  EXPECT_EQ(err.find("Allowed devices cannot"), std::string::npos)
      << "round " << round << ": the device file was refused\n" << withoutSecrets(err);
  auto code = PairingCode::fromURL(*link);
  EXPECT_TRUE(code && code->host) << "round " << round << ": the printed link does not parse";
  if (!code || !code->host) return std::nullopt;
  if (macID.empty()) macID = code->macID;
  EXPECT_TRUE(code->macID == macID) << "round " << round << ": the link carries another macID";
  return code;
}

TEST(QxHostReliability, KeepsEveryGrantedDeviceThroughKillsDuringPairingAndConnects) {
  const std::uint64_t seed = chooseSeed();
  std::printf("kill seed %llu (QX_KILL_SEED=%llu repeats this run)\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  RecordProperty("kill_seed", std::to_string(seed));
  std::mt19937_64 random(seed);

  ScratchDir folder("qx-host-kill");
  const auto deviceFile = folder.path() / "data" / "devices.json";
  const auto keyFile = folder.path() / "data" / "host.key";
  std::optional<Bytes> hostKey;
  std::vector<Device> devices;
  std::string macID;
  std::optional<Bytes> hostID;
  int startupKills = 0;
  int grantsLost = 0;  // pairings cut before the grant arrived (the device may or may not be stored)
  int midWrite = 0;    // kills inside a write of the device file (each leaves a temporary file)

  for (int round = 0; round < kRounds && !::testing::Test::HasFatalFailure(); ++round) {
    Started host = startHost(folder.path(), round);
    Killer killer(host.process.pid());
    // Step -1: while the host starts (not in the first round, which makes the file); steps
    // 0 and 1: the pairing hello and its first sealed packet; then two per connect.
    const int lastStep = 1 + 2 * kConnectsPerRound;
    const int killStep = round > 0 && random() % 10 == 0 ? -1 : static_cast<int>(random() % (lastStep + 1));
    const auto delay = killStep < 0 ? std::chrono::microseconds(random() % 400'000)
                                    : std::chrono::microseconds(random() % 15'000);
    if (killStep < 0) {
      killer.arm(delay);
      ++startupKills;
    }

    if (auto code = awaitLink(host, macID, round, &killer)) {
      const auto address = UDPSocket::resolve(*code->host);
      ASSERT_TRUE(address);
      TestController controller(*address);
      Script script(controller, killer, killStep, delay);

      PendingHello pairingHello = makePairingHello(*code, "Pad " + std::to_string(round));
      if (auto pairing = script.hello(pairingHello)) {
        script.step();
        script.send(*pairing, Packet{Ping{1}});
        if (auto grant = script.await<PairingGrant>(*pairing)) {
          if (!hostID) hostID = grant->hostID;
          EXPECT_TRUE(grant->hostID == *hostID) << "round " << round << ": the grant carries another host id";
          devices.push_back(Device{*grant, hexString(grant->deviceID), std::nullopt});
        } else if (!script.stopped()) {
          ADD_FAILURE() << "round " << round << ": no grant from a running host";
        } else {
          ++grantsLost;
        }
        script.send(*pairing, Packet{ByeReason::goingAway});
      }
      for (int i = 0; i < kConnectsPerRound && !script.stopped() && !devices.empty(); ++i) {
        Device& device = devices[random() % devices.size()];
        if (!connectOnce(script, device) && !script.stopped()) {
          ADD_FAILURE() << "round " << round << ": a granted device was not answered by a running host";
        }
      }
    }
    killer.arm(delay);  // every step done before the chosen one came: end the round now
    killer.join();

    const auto status = host.process.waitExit(10s);
    ASSERT_TRUE(status) << "round " << round << ": qx-host did not end after SIGKILL";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
        << "round " << round << ": qx-host ended by itself\n" << withoutSecrets(readText(host.err));
    checkDeviceFile(deviceFile, macID, devices, round);
    midWrite += temporaryFiles(folder.path() / "data");  // the next start removes them
    const auto key = readFile(keyFile);
    if (!hostKey && key && key->has_value()) hostKey = **key;
    EXPECT_TRUE(key && key->has_value() && **key == *hostKey) << "round " << round << ": the host key changed";
  }
  if (::testing::Test::HasFatalFailure()) return;

  // A clean start: every granted device is let in. A few per source address keep within the
  // host's hello limits.
  Started host = startHost(folder.path(), kRounds);
  auto code = awaitLink(host, macID, kRounds);
  ASSERT_TRUE(code);
  const auto address = UDPSocket::resolve(*code->host);
  ASSERT_TRUE(address);
  Killer never(host.process.pid());
  for (std::size_t first = 0; first < devices.size(); first += 4) {
    const auto local = PeerAddress::parse("127.0.0." + std::to_string(10 + first / 4) + ":0");
    ASSERT_TRUE(local);
    TestController controller(*address, *local);
    Script script(controller, never, -2, {});
    for (std::size_t i = first; i < std::min(devices.size(), first + 4); ++i) {
      if (devices[i].lost) continue;
      EXPECT_TRUE(connectOnce(script, devices[i])) << "granted device #" << i << " is not let in after the kills";
    }
  }
  const auto stopped = host.process.stop();
  EXPECT_TRUE(stopped && WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 0) << "qx-host did not stop cleanly";
  checkDeviceFile(deviceFile, macID, devices, kRounds);

  EXPECT_EQ(temporaryFiles(folder.path() / "data"), 0) << "a start left a killed writer's temporary file";
  std::printf("%d rounds: %zu devices granted, %d pairings cut before the grant, %d kills while starting, "
              "%d kills inside a write of the device file\n",
              kRounds, devices.size(), grantsLost, startupKills, midWrite);
  EXPECT_GE(devices.size(), static_cast<std::size_t>(kRounds / 3)) << "too few rounds got as far as a grant";
}

}  // namespace
}  // namespace qx::testing

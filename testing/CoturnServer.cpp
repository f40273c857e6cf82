#include "testing/CoturnServer.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "kit/protocol/Hex.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {
namespace {

std::filesystem::path makeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qx-coturn-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

bool CoturnServer::available() { return findExecutable("turnserver").has_value(); }

CoturnServer::CoturnServer(std::vector<std::string> extraArgs) : CoturnServer([&] {
  Options options;
  options.extraArgs = std::move(extraArgs);
  return options;
}()) {}

CoturnServer::CoturnServer(Options options) : options_(std::move(options)) {
  if (!PeerAddress::fromHost(options_.listenIp, 0)) throw std::invalid_argument("coturn: not an address: " + options_.listenIp);
  if (options_.relayIp.empty()) options_.relayIp = options_.listenIp;
  folder_ = makeFolder();
  users_ = {{"u" + randomHex(6), randomHex(12)}, {"v" + randomHex(6), randomHex(12)}};
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start() && waitReady()) return;
    const std::string tail = logTail();
    process_.stop(std::chrono::milliseconds(2000));
    if (attempt == 2) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      throw std::runtime_error("coturn did not become ready:\n" + tail);
    }
  }
}

CoturnServer::~CoturnServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void CoturnServer::stop() { process_.stop(std::chrono::milliseconds(2000)); }

PeerAddress CoturnServer::address() const { return *PeerAddress::fromHost(options_.listenIp, port_); }

bool CoturnServer::start() {
  port_ = options_.netns ? options_.netns->runIn([] { return freeUdpPort(); }) : freeUdpPort();
  const bool loopback = address().isLoopback();
  std::random_device random;
  minPort_ = static_cast<std::uint16_t>(49152 + random() % (65000 - 49152 - 64));
  std::vector<std::string> argv{"turnserver",
                                "-n",
                                "--listening-ip=" + options_.listenIp,
                                "--relay-ip=" + options_.relayIp,
                                "--listening-port=" + std::to_string(port_),
                                "--min-port=" + std::to_string(minPort_),
                                "--max-port=" + std::to_string(minPort_ + 63),
                                std::string("--realm=") + realm,
                                "--lt-cred-mech",
                                "--user=" + users_[0].name + ":" + users_[0].password,
                                "--user=" + users_[1].name + ":" + users_[1].password,
                                "--no-tcp",
                                "--no-tls",
                                "--no-dtls",
                                "--no-cli",
                                "--fingerprint",
                                "--log-file=stdout",
                                "--simple-log",
                                "--userdb=" + (folder_ / "turndb").string(),
                                "--pidfile=" + (folder_ / "pid").string()};
  if (loopback) argv.push_back("--allow-loopback-peers");
  argv.insert(argv.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  ProcessOptions options;
  options.argv = argv;
  options.logPath = (folder_ / "turnserver.log").string();
  if (options_.netns) options.netnsFd = options_.netns->fd();
  try {
    process_ = ChildProcess::spawn(options);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool CoturnServer::waitReady() {
  // The probe lives where the server does: in its namespace, when it has one.
  auto makeProbe = [this] {
    return UdpEndpoint(*PeerAddress::fromHost(options_.listenIp, 0));
  };
  UdpEndpoint probe = options_.netns ? options_.netns->runIn(makeProbe) : makeProbe();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_.running()) return false;
    // A Binding request: type, length 0, cookie, random transaction.
    Bytes request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    const Bytes id = randomBytes(12);
    request.insert(request.end(), id.begin(), id.end());
    probe.send(request, address());
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < stopAt) {
      const auto answer = probe.receive(std::chrono::milliseconds(10));
      if (answer && answer->second == address() && answer->first.size() >= 20 &&
          std::equal(id.begin(), id.end(), answer->first.begin() + 8))
        return true;
    }
  }
  return false;
}

std::string CoturnServer::logTail(std::size_t lines) const {
  std::ifstream in(folder_ / "turnserver.log");
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::ostringstream out;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out << all[i] << '\n';
  return out.str();
}

}  // namespace qx::testing

/*
 * Brings up a small deployment of real processes and pairs a probe with the host, so that tests
 * can then reach that host from the controller's side. The constructor does it in a fixed order,
 * since each step feeds the next: the optional topology, coturn, the files in the scratch folder,
 * the rendezvous server, the host, the pairing. The processes share that folder, which holds
 * certificates, passwords, settings, logs and the saved device. Later calls build on the base URL
 * read from the server's log and on the device file that pairing wrote.
 */
#include "testing/outside/OutsideWorld.hpp"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "kit/protocol/Hex.hpp"
#include "platform/encoding/Base64.hpp"
#include "platform/http/testserver/TestServer.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // mode is changed.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

}  // namespace

OutsideWorld::OutsideWorld(Options options) : options_(std::move(options)) {
  if (options_.nat) net_ = std::make_unique<NatTopology>(options_.nat->first, options_.nat->second);
  CoturnServer::Options turn;
  turn.listenIp = servicesIp();
  if (net_) turn.netns = &net_->wan();
  coturn_ = std::make_unique<CoturnServer>(turn);
  const auto certificates = http::makeTestCertificates({}, {servicesIp()});
  writeFile(folder_.path() / "ca.pem", certificates.authorityPem, 0644);
  writeFile(folder_.path() / "cert.pem", certificates.certificatePem, 0644);
  writeFile(folder_.path() / "key.pem", certificates.keyPem, 0600);
  writeFile(folder_.path() / "turn-password", coturn_->user().password + "\n", 0600);
  // Needs coturn running and the four files above, and sets base_, which the host's arguments
  // below use.
  startRendezvous(0);

  QxHostProcess::Options host;
  host.binary = options_.hostBinary;
  host.arguments = {"--outside", "--rendezvous", base_, "--stun", stun(), "--rendezvous-ca", ca(),
                    "--no-advertise", "--pair", "--approve", "yes"};
  if (!net_) host.arguments.push_back("--loopback-only");
  // The caller's arguments go last, after the fixed ones.
  host.arguments.insert(host.arguments.end(), options_.hostArguments.begin(), options_.hostArguments.end());
  if (net_) host.ns = &net_->home();
  host.env = {{"XDG_CONFIG_HOME", (folder_.path() / "host-config").string()}};
  host_ = std::make_unique<QxHostProcess>(host);
  link_ = host_->waitForLink();
  if (!link_) throw std::runtime_error("qx-host showed no pairing link:\n" + diagnostics());
  if (!host_->waitForErr("outside: online\n")) throw std::runtime_error("qx-host never came online:\n" + diagnostics());
  // At home first: the neighbour on the host's link is a home peer.
  const auto paired = probe(net_ ? &net_->hostNeighbour() : nullptr, {"pair", *link_, "--save", device()});
  // The link was on the probe's command line, so it is struck from the description before that
  // becomes an exception text.
  if (!paired.ok()) throw std::runtime_error("pairing failed: " + withoutSecrets(paired.describe(), {*link_}));
}

// Clients stop before the servers they talk to. The namespaces and the scratch folder are declared
// before the processes and so outlive them. If the constructor throws, this body does not run, but
// members are destroyed in reverse order of declaration, which gives the same sequence.
OutsideWorld::~OutsideWorld() {
  host_.reset();
  rendezvous_.stop();
  coturn_.reset();
}

std::string OutsideWorld::servicesIp() const { return net_ ? NatTopology::servicesIp : "127.0.0.1"; }

std::string OutsideWorld::caPem() const { return readText(folder_.path() / "ca.pem"); }

std::string OutsideWorld::rendezvousLog() const { return readText(folder_.path() / "rendezvous.log"); }

ProcessResult OutsideWorld::probe(NetNamespace* ns, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.argv = {options_.probeBinary};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  if (ns != nullptr) options.netnsFd = ns->fd();
  // Shared by all probe runs and separate from the host's directory, so the two tools do not read
  // each other's settings.
  options.setEnv = {{"XDG_CONFIG_HOME", (folder_.path() / "probe-config").string()}};
  return runProcess(options, 90s);
}

// The caller's args land between the device and the fixed outside options: away("watch",
// {"--force-relay"}) runs watch --device FILE --force-relay --away and so on.
ProcessResult OutsideWorld::away(const std::string& command, std::vector<std::string> args) {
  std::vector<std::string> all = {command, "--device", device()};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"--away", "--rendezvous", base_, "--stun", stun(), "--rendezvous-ca", ca()});
  if (!net_) all.push_back("--loopback-only");
  return probe(controllerSide(), all);
}

OutsideWorld::Device OutsideWorld::pairedDevice() const {
  // With exceptions off, bad JSON gives a discarded value, which is not an object. That test must
  // come first, because value() throws on anything else; a missing member reads as null and fails
  // is_string.
  const auto doc = nlohmann::json::parse(readText(device()), nullptr, false);
  if (!doc.is_object() || !doc.value("id", nlohmann::json()).is_string() || !doc.value("key", nlohmann::json()).is_string() ||
      !doc.value("hostID", nlohmann::json()).is_string()) {
    throw std::runtime_error("the device file is unreadable");
  }
  // The two encodings differ: id is hexadecimal, key is Base64, and hostID stays text.
  auto id = hexData(doc["id"].get<std::string>());
  auto key = base64Decode(doc["key"].get<std::string>());
  if (!id || !key) throw std::runtime_error("the device file is unreadable");
  return {std::move(*id), std::move(*key), doc["hostID"].get<std::string>()};
}

AwayConfig OutsideWorld::awayConfig(bool forceRelay) const {
  std::optional<PeerAddress> bind;
  // Port 0 lets the system choose a free port.
  if (!net_) bind = PeerAddress::parse("127.0.0.1:0");
  return AwayConfig(*http::Url::parse(base_), stun(), bind, !net_, forceRelay, {}, std::nullopt);
}

void OutsideWorld::stopRendezvous() { rendezvous_.stop(); }

// A host that is already running keeps the base URL it was started with, so a restart it should
// find again must pass the earlier rendezvousPort().
void OutsideWorld::startRendezvous(std::uint16_t port) {
  // Lines from an earlier start are counted before the spawn, so the wait below ends on a new one.
  const std::size_t before = occurrences(rendezvousLog(), "listening ");
  ProcessOptions options;
  options.argv = {options_.rendezvousBinary, "--port", std::to_string(port), "--listen", servicesIp(),
                  "--tls-cert", (folder_.path() / "cert.pem").string(), "--tls-key", (folder_.path() / "key.pem").string(),
                  "--turn-url", "turn:" + stun() + "?transport=udp", "--turn-user", coturn_->user().name,
                  "--turn-password-file", (folder_.path() / "turn-password").string()};
  options.logPath = (folder_.path() / "rendezvous.log").string();
  if (net_) options.netnsFd = net_->wan().fd();
  rendezvous_ = ChildProcess::spawn(options);
  std::smatch m;
  // The closing newline guards against a half-written line, where port 54321 could be read as 543.
  // Group 1 is the whole URL, group 2 the port.
  const std::regex listening(R"(listening (https://[0-9.]+:([0-9]+))\n)");
  // Declared outside the lambda because m holds iterators into it, which are read after the wait.
  std::string log;
  const bool up = waitFor([&] {
    log = rendezvousLog();
    return occurrences(log, "listening ") > before && std::regex_search(log, m, listening);
  }, 10s);
  if (!up) throw std::runtime_error("qx-rendezvous did not start:\n" + log);
  base_ = m[1].str();
  rendezvousPort_ = static_cast<std::uint16_t>(std::stoi(m[2].str()));
}

std::vector<std::string> OutsideWorld::secrets() const { return {coturn_->user().password, link_.value_or("")}; }

std::string OutsideWorld::diagnostics() const {
  return (host_ ? host_->printable() : std::string()) + "qx-rendezvous:\n" + rendezvousLog() + "coturn:\n" +
         coturn_->logTail(15) + (net_ ? net_->rulesets() : std::string());
}

}  // namespace qx::testing

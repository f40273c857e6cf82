// qx-rendezvous: a rendezvous service for trying outside reach on one machine.
//   qx-rendezvous --port N [--listen ADDR] [--prefix P] [--tls-cert PEM --tls-key PEM]
//                 [--turn-url URL]... [--turn-user U --turn-password-file FILE] [--ttl S]
// Listens on 127.0.0.1 unless told otherwise; any other address needs TLS. The TURN password is
// read from a file only its owner can read, or from standard input when no file is given; never
// from the command line. Prints "listening <base URL>", then one line per event, none with a
// secret. SIGINT or SIGTERM closes every web socket with 1001 and exits 0; bad arguments exit 2.
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/outside/RendezvousServer.hpp"

namespace {

[[noreturn]] void usage(const std::string& line) {
  std::fprintf(stderr, "qx-rendezvous: %s\n", line.c_str());
  std::exit(2);
}

std::string readFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage(std::string("cannot read the ") + what + " " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string firstLine(std::string text) {
  if (auto end = text.find_first_of("\r\n"); end != std::string::npos) text.resize(end);
  return text;
}

std::string passwordFromFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) usage("cannot read the TURN password file " + path);
  if ((st.st_mode & 077) != 0) usage("the TURN password file must be readable by its owner only (chmod 600)");
  return firstLine(readFile(path, "TURN password file"));
}

bool isLoopback(const std::string& listen) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(listen, ec);
  return !ec && address.is_loopback();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qx::testing::RendezvousServer::Options options;
  std::optional<int> port;
  std::optional<std::string> certPath, keyPath, passwordPath;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) usage(a + " needs a value");
      return args[++i];
    };
    if (a == "--port") {
      const auto text = value();
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(text.c_str(), &end, 10);
      if (errno != 0 || end == text.c_str() || *end != '\0' || n < 0 || n > 65535) usage("--port needs 0 to 65535");
      port = static_cast<int>(n);
    } else if (a == "--listen") {
      options.listen = value();
    } else if (a == "--prefix") {
      options.prefix = value();
    } else if (a == "--tls-cert") {
      certPath = value();
    } else if (a == "--tls-key") {
      keyPath = value();
    } else if (a == "--turn-url") {
      options.turnUrls.push_back(value());
    } else if (a == "--turn-user") {
      options.turnUser = value();
    } else if (a == "--turn-password-file") {
      passwordPath = value();
    } else if (a == "--ttl") {
      const auto text = value();
      char* end = nullptr;
      const double ttl = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !std::isfinite(ttl) || ttl <= 0 || ttl > 86400) {
        usage("--ttl needs seconds above 0, at most 86400");
      }
      options.ttl = ttl;
    } else if (a == "--turn-password") {
      usage("the TURN password is read from --turn-password-file or standard input, never the command line");
    } else {
      usage("unknown argument " + a);
    }
  }
  if (!port) usage("--port N is required");
  options.port = static_cast<std::uint16_t>(*port);
  if (certPath.has_value() != keyPath.has_value()) usage("--tls-cert and --tls-key go together");
  if (certPath) {
    options.tls = qx::testing::RendezvousServer::Tls{readFile(*certPath, "certificate"), readFile(*keyPath, "key")};
  }
  // Plain http and ws are only for this machine.
  if (!options.tls && !isLoopback(options.listen)) usage("listening on " + options.listen + " needs --tls-cert and --tls-key");
  if (!options.prefix.empty() && options.prefix.find_first_of("?# ") != std::string::npos) usage("--prefix must be a plain path");
  if (passwordPath && options.turnUser.empty()) usage("--turn-password-file needs --turn-user");
  if (!options.turnUser.empty()) {
    if (passwordPath) {
      options.turnPassword = passwordFromFile(*passwordPath);
    } else {
      std::string line;
      std::getline(std::cin, line);
      options.turnPassword = firstLine(line);
    }
    if (options.turnPassword.empty()) usage("the TURN password is empty");
  }

  static std::mutex outLock;
  options.log = [](const std::string& line) {
    std::lock_guard g(outLock);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  };

  // The signals are taken by sigwait below, never by a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::optional<qx::testing::RendezvousServer> server;
  try {
    server.emplace(std::move(options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qx-rendezvous: %s\n", e.what());
    return 1;
  }
  {
    std::lock_guard g(outLock);
    std::fprintf(stdout, "listening %s\n", server->baseUrl().c_str());
    std::fflush(stdout);
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server->stop();
  return 0;
}

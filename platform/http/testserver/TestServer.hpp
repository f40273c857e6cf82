#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS, answering each request through a
// handler on its own thread; and a certificate authority made at run time. Plain types only,
// so tests above platform/ can use it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qx::http {

struct TestRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct TestReply {
  enum class Action : std::uint8_t {
    respond,  // status, headers, body
    raw,      // write rawBytes as they are, then close
    close,    // close without a word
    hang,     // keep the connection open and say nothing
  };
  Action action = Action::respond;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string rawBytes;

  static TestReply ok(std::string body) { return answer(200, {}, std::move(body)); }
  static TestReply answer(int status, std::vector<std::pair<std::string, std::string>> headers = {},
                          std::string body = {}) {
    TestReply r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
  }
  static TestReply raw(std::string bytes) {
    TestReply r;
    r.action = Action::raw;
    r.rawBytes = std::move(bytes);
    return r;
  }
  static TestReply closing() {
    TestReply r;
    r.action = Action::close;
    return r;
  }
  static TestReply hanging() {
    TestReply r;
    r.action = Action::hang;
    return r;
  }
};

struct TestCertificates {
  std::string authorityPem;   // trust anchor for the client
  std::string certificatePem; // server certificate signed by the authority
  std::string keyPem;         // its private key
};

// A fresh P-256 authority and a server certificate for the given names and IP addresses.
TestCertificates makeTestCertificates(const std::vector<std::string>& dnsNames,
                                      const std::vector<std::string>& ipAddresses);

class TestServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  explicit TestServer(Handler handler, std::optional<TestCertificates> tls = std::nullopt);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  std::vector<TestRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback TCP port with nothing listening: bound, then released.
std::uint16_t closedLoopbackPort();

}  // namespace qx::http

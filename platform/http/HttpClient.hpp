#pragma once
// A small blocking HTTP/1.1 GET client: https with certificate and host-name verification
// always on, plain http only to loopback hosts, bounded redirects, time and body size.
// Call it from a worker thread; each call uses its own connection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/Url.hpp"

namespace qx::http {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::vector<std::uint8_t> body;
};

// Every kind is a transport failure: no usable answer arrived.
struct HttpError {
  enum class Kind : std::uint8_t {
    refusedUrl,         // not http/https, or plain http to a host that is not loopback
    resolveFailed,
    connectFailed,
    tlsFailed,          // handshake or verification
    timedOut,
    tooManyRedirects,
    bodyTooLarge,
    badResponse,        // not HTTP, or the connection ended early
  };
  Kind kind = Kind::badResponse;
  std::string description;
};

class HttpClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  static constexpr std::chrono::milliseconds defaultTimeout{10'000};
  static constexpr std::size_t defaultMaxBody = 1u << 20;
  static constexpr int maxRedirects = 10;

  struct Options {
    bool systemTrust = true;                // the system's certificate authorities
    std::vector<std::string> trustAnchors;  // more authorities, PEM (tests bring their own)
  };

  HttpClient();
  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET, following 301, 302, 303, 307 and 308 (each hop checked like the first). The
  // timeout covers the whole call, redirects included. Any status is an answer.
  std::expected<HttpResponse, HttpError> get(const Url& url, const Headers& headers = {},
                                             std::chrono::milliseconds timeout = defaultTimeout,
                                             std::size_t maxBody = defaultMaxBody) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::http

#pragma once
// A small HTTP/1.1 client: https with certificate and host-name verification always on (through
// TlsContext), plain http only to loopback hosts, bounded time and body size. get blocks (call
// it from a worker thread) and follows bounded redirects; post is asynchronous on a Queue and
// follows none. Each request uses its own connection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/TlsContext.hpp"
#include "platform/http/Url.hpp"

namespace qx {
class Queue;
}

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
  static constexpr std::size_t defaultMaxPostBody = 64 * 1024;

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

  using PostDone = std::function<void(std::expected<HttpResponse, HttpError>)>;
  // One POST, started at once on asioContext(queue); done runs on the queue, never inline, also
  // for a refused URL. A 3xx is an answer like any other status: no redirect is followed, so
  // nothing in the request reaches another server. The timeout covers the whole request. An
  // answer body over maxBody gives bodyTooLarge. With tls null the process context is used
  // (TlsContext::process()). When the queue goes first, done never runs.
  static void post(const Url& url, const Headers& headers, std::vector<std::uint8_t> body,
                   std::chrono::milliseconds timeout, std::size_t maxBody, Queue& queue, PostDone done,
                   std::shared_ptr<const TlsContext> tls = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::http

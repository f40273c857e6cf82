#include "platform/http/HttpClient.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>

namespace qx::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

HttpError fail(HttpError::Kind kind, std::string description) { return HttpError{kind, std::move(description)}; }

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs the io_context until the started operation completes or the deadline passes. On the
// deadline, cancel() is called and the cancelled handlers drained; the result is then absent.
template <typename Cancel>
bool runUntil(asio::io_context& io, Clock::time_point deadline, const bool& done, Cancel cancel) {
  io.restart();
  while (!done && Clock::now() < deadline) {
    if (io.run_one_until(deadline) == 0 && io.stopped()) break;
  }
  if (done) return true;
  cancel();
  io.restart();
  io.run();
  return false;
}

std::string hostHeader(const Url& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  const std::uint16_t standard = url.scheme == "https" ? 443 : 80;
  if (url.port && *url.port != standard) host += ":" + std::to_string(*url.port);
  return host;
}

bool isIpLiteral(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

struct HttpClient::Impl {
  Options options;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  bool tlsReady = true;
  std::string tlsProblem;

  explicit Impl(Options o) : options(std::move(o)) {
    error_code ec;
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    tls.set_verify_mode(asio::ssl::verify_peer);
    if (options.systemTrust) tls.set_default_verify_paths(ec);
    for (const auto& pem : options.trustAnchors) {
      tls.add_certificate_authority(asio::buffer(pem), ec);
      if (ec) {
        tlsReady = false;
        tlsProblem = "a trust anchor is not a PEM certificate";
      }
    }
  }

  // One request to one URL, no redirects followed.
  std::expected<HttpResponse, HttpError> once(const Url& url, const Headers& headers, Clock::time_point deadline,
                                              std::size_t maxBody) {
    asio::io_context io;
    const bool secure = url.scheme == "https";

    // Resolve.
    tcp::resolver resolver(io);
    tcp::resolver::results_type endpoints;
    bool done = false;
    error_code result;
    resolver.async_resolve(url.host, std::to_string(url.effectivePort()),
                           [&](error_code ec, tcp::resolver::results_type r) {
                             result = ec;
                             endpoints = std::move(r);
                             done = true;
                           });
    if (!runUntil(io, deadline, done, [&] { resolver.cancel(); })) {
      return std::unexpected(fail(HttpError::Kind::timedOut, "timed out resolving " + url.host));
    }
    if (result) return std::unexpected(fail(HttpError::Kind::resolveFailed, "cannot resolve " + url.host));
    // Plain http is only for loopback: every address the name gives must be loopback too.
    if (!secure) {
      for (const auto& entry : endpoints) {
        if (!entry.endpoint().address().is_loopback()) {
          return std::unexpected(fail(HttpError::Kind::refusedUrl, "plain http only to this machine"));
        }
      }
    }

    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    auto& socket = beast::get_lowest_layer(stream);
    auto closeAll = [&] {
      error_code ignored;
      socket.socket().close(ignored);
    };

    done = false;
    socket.async_connect(endpoints, [&](error_code ec, const tcp::endpoint&) {
      result = ec;
      done = true;
    });
    if (!runUntil(io, deadline, done, closeAll)) {
      return std::unexpected(fail(HttpError::Kind::timedOut, "timed out connecting to " + url.host));
    }
    if (result) return std::unexpected(fail(HttpError::Kind::connectFailed, "cannot connect: " + result.message()));

    if (secure) {
      if (!tlsReady) return std::unexpected(fail(HttpError::Kind::tlsFailed, tlsProblem));
      SSL* ssl = stream.native_handle();
      if (isIpLiteral(url.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
      } else {
        SSL_set_tlsext_host_name(ssl, url.host.c_str());
        SSL_set1_host(ssl, url.host.c_str());
        // A name must match a certificate name exactly or through a leftmost wildcard.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      }
      done = false;
      stream.async_handshake(asio::ssl::stream_base::client, [&](error_code ec) {
        result = ec;
        done = true;
      });
      if (!runUntil(io, deadline, done, closeAll)) {
        return std::unexpected(fail(HttpError::Kind::timedOut, "timed out in the TLS handshake"));
      }
      if (result) return std::unexpected(fail(HttpError::Kind::tlsFailed, "TLS: " + result.message()));
    }

    bhttp::request<bhttp::empty_body> request{bhttp::verb::get, url.target(), 11};
    request.set(bhttp::field::host, hostHeader(url));
    request.set(bhttp::field::connection, "close");
    for (const auto& [name, value] : headers) request.set(name, value);

    done = false;
    auto onWrite = [&](error_code ec, std::size_t) {
      result = ec;
      done = true;
    };
    if (secure) {
      bhttp::async_write(stream, request, onWrite);
    } else {
      bhttp::async_write(socket, request, onWrite);
    }
    if (!runUntil(io, deadline, done, closeAll)) {
      return std::unexpected(fail(HttpError::Kind::timedOut, "timed out sending the request"));
    }
    if (result) return std::unexpected(fail(HttpError::Kind::badResponse, "cannot send: " + result.message()));

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::vector_body<std::uint8_t>> parser;
    parser.body_limit(maxBody);
    done = false;
    auto onRead = [&](error_code ec, std::size_t) {
      result = ec;
      done = true;
    };
    if (secure) {
      bhttp::async_read(stream, buffer, parser, onRead);
    } else {
      bhttp::async_read(socket, buffer, parser, onRead);
    }
    if (!runUntil(io, deadline, done, closeAll)) {
      return std::unexpected(fail(HttpError::Kind::timedOut, "timed out waiting for the answer"));
    }
    if (result == bhttp::error::body_limit) {
      return std::unexpected(fail(HttpError::Kind::bodyTooLarge, "the answer is larger than allowed"));
    }
    if (result) return std::unexpected(fail(HttpError::Kind::badResponse, "no HTTP answer: " + result.message()));
    closeAll();

    auto message = parser.release();
    HttpResponse response;
    response.status = static_cast<int>(message.result_int());
    for (const auto& field : message) {
      response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = std::move(message.body());
    return response;
  }
};

HttpClient::HttpClient() : HttpClient(Options{}) {}
HttpClient::HttpClient(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::get(const Url& start, const Headers& headers,
                                                       std::chrono::milliseconds timeout, std::size_t maxBody) const {
  const auto deadline = Clock::now() + timeout;
  Url url = start;
  for (int redirects = 0;; ++redirects) {
    if (url.scheme != "https" && url.scheme != "http") {
      return std::unexpected(fail(HttpError::Kind::refusedUrl, "only http and https addresses"));
    }
    if (url.scheme == "http" && !url.isLoopback()) {
      return std::unexpected(fail(HttpError::Kind::refusedUrl, "plain http only to this machine"));
    }
    auto response = impl_->once(url, headers, deadline, maxBody);
    if (!response || !isRedirect(response->status)) return response;
    std::optional<std::string> location;
    for (const auto& [name, value] : response->headers) {
      if (beast::iequals(name, "location")) location = value;
    }
    if (!location) return response;
    if (redirects == maxRedirects) {
      return std::unexpected(fail(HttpError::Kind::tooManyRedirects, "more than 10 redirects"));
    }
    auto next = url.resolve(*location);
    if (!next) return std::unexpected(fail(HttpError::Kind::badResponse, "a redirect to an address that is not a URL"));
    url = std::move(*next);
  }
}

}  // namespace qx::http

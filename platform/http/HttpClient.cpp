/*
 * Sends HTTP/1.1 requests, over TLS or in plain text, in a blocking and an asynchronous way. get
 * loops over redirects and calls once for each hop, which starts asynchronous steps on a private
 * io_context and waits for each of them under one deadline. post hands a PostRequest to the
 * queue's context, where each handler starts the next step. Both paths resolve, connect, shake
 * hands if the scheme is https, write and read, in that order. The URL is checked before anything
 * starts, and for plain http the resolved addresses are checked again.
 */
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

#include "platform/dispatch/AsioAccess.hpp"
#include "platform/http/ClientInternals.hpp"

namespace qx::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

HttpError fail(HttpError::Kind kind, std::string description) { return HttpError{kind, std::move(description)}; }

// Other 3xx statuses, such as 304, are left to the caller as answers, even when they carry a
// Location.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs the io_context until the started operation completes or the deadline passes. On the
// deadline, cancel() is called and the cancelled handlers drained; the result is then absent.
template <typename Cancel>
bool runUntil(asio::io_context& io, Clock::time_point deadline, const bool& done, Cancel cancel) {
  // A context that ran out of work in the previous step is stopped, and would run nothing without
  // this.
  io.restart();
  while (!done && Clock::now() < deadline) {
    // Zero handlers run can mean that the deadline came or that no work is left. stopped() tells
    // the second case, where more waiting could not set done.
    if (io.run_one_until(deadline) == 0 && io.stopped()) break;
  }
  // done counts before the clock, so an operation that completed right at the deadline is still a
  // success.
  if (done) return true;
  cancel();
  io.restart();
  // The handlers refer to local variables of the caller. They must have run before this returns,
  // or they would write to variables that are gone.
  io.run();
  return false;
}

}  // namespace

struct HttpClient::Impl {
  // Shared by all requests of this client; the rest of a request's state is local to once.
  std::shared_ptr<const TlsContext> tls;

  explicit Impl(Options o)
      : tls(TlsContext::make(TlsContext::Options{o.systemTrust, std::move(o.trustAnchors)})) {}

  // One request to one URL, no redirects followed.
  std::expected<HttpResponse, HttpError> once(const Url& url, const Headers& headers, Clock::time_point deadline,
                                              std::size_t maxBody) {
    // A context for this request alone, so that waiting runs its handlers on the calling thread
    // and no others.
    asio::io_context io;
    const bool secure = url.scheme == "https";

    // Resolve.
    tcp::resolver resolver(io);
    tcp::resolver::results_type endpoints;
    // done and result serve each step in turn. done must be cleared before the next operation
    // starts, or runUntil would return at once, and result counts only when runUntil returned
    // true.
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
      // The check in get saw only the host text. Without this one, a local name that maps to
      // another machine would be sent an unencrypted request.
      for (const auto& entry : endpoints) {
        if (!entry.endpoint().address().is_loopback()) {
          return std::unexpected(fail(HttpError::Kind::refusedUrl, "plain http only to this machine"));
        }
      }
    }

    // Built for plain http too, where the TLS layer stays idle and the request goes straight to
    // the layer below.
    beast::ssl_stream<beast::tcp_stream> stream(io, tls->impl().ssl);
    auto& socket = beast::get_lowest_layer(stream);
    // Closing the socket makes a pending connect, handshake, write or read complete with an error,
    // which lets runUntil drain its handler. The close error is ignored because the outcome is
    // already decided by then.
    auto closeAll = [&] {
      error_code ignored;
      socket.socket().close(ignored);
    };

    done = false;
    // The endpoints are tried in turn until one accepts, so result is an error only when none did.
    socket.async_connect(endpoints, [&](error_code ec, const tcp::endpoint&) {
      result = ec;
      done = true;
    });
    if (!runUntil(io, deadline, done, closeAll)) {
      return std::unexpected(fail(HttpError::Kind::timedOut, "timed out connecting to " + url.host));
    }
    if (result) return std::unexpected(fail(HttpError::Kind::connectFailed, "cannot connect: " + result.message()));

    if (secure) {
      if (tls->problem()) return std::unexpected(fail(HttpError::Kind::tlsFailed, *tls->problem()));
      // Must come before the handshake, which sends the SNI name in its first message and checks
      // the certificate against the host.
      prepareTlsConnection(stream.native_handle(), url.host);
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
    // set replaces a field of the same name. A caller's Host or Connection therefore wins over the
    // two above, and of a name given twice only the last value is sent.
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
    // Must be set before the read, as it replaces the parser's own default limit. A body of
    // exactly maxBody bytes still passes.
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
    // Tested ahead of the general case, which would report this error code as badResponse.
    if (result == bhttp::error::body_limit) {
      return std::unexpected(fail(HttpError::Kind::bodyTooLarge, "the answer is larger than allowed"));
    }
    if (result) return std::unexpected(fail(HttpError::Kind::badResponse, "no HTTP answer: " + result.message()));
    closeAll();

    // Moves the message out of the parser, so the body reaches the caller without a copy.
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
// Defined here because unique_ptr can delete Impl only where the type is complete.
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::get(const Url& start, const Headers& headers,
                                                       std::chrono::milliseconds timeout, std::size_t maxBody) const {
  // Fixed once for all hops: with a timeout of 10 seconds, a first hop that takes 4 leaves 6 for
  // the rest.
  const auto deadline = Clock::now() + timeout;
  Url url = start;
  for (int redirects = 0;; ++redirects) {
    // These checks sit inside the loop so that a redirect target passes through them as well,
    // before any lookup or connection.
    if (url.scheme != "https" && url.scheme != "http") {
      return std::unexpected(fail(HttpError::Kind::refusedUrl, "only http and https addresses"));
    }
    if (url.scheme == "http" && !url.isLoopback()) {
      return std::unexpected(fail(HttpError::Kind::refusedUrl, "plain http only to this machine"));
    }
    auto response = impl_->once(url, headers, deadline, maxBody);
    if (!response || !isRedirect(response->status)) return response;
    std::optional<std::string> location;
    // The loop runs to the end, so the last of several Location headers counts.
    for (const auto& [name, value] : response->headers) {
      if (beast::iequals(name, "location")) location = value;
    }
    if (!location) return response;
    // redirects is the number already followed. After ten of them the eleventh request may still
    // bring an answer, but one more redirect is an error.
    if (redirects == maxRedirects) {
      return std::unexpected(fail(HttpError::Kind::tooManyRedirects, "more than 10 redirects"));
    }
    // url is the hop that just answered, so a relative Location builds on that address and not on
    // start.
    auto next = url.resolve(*location);
    if (!next) return std::unexpected(fail(HttpError::Kind::badResponse, "a redirect to an address that is not a URL"));
    url = std::move(*next);
  }
}

namespace {

// One asynchronous POST. Every handler runs on the queue's thread; the request owns its state
// and keeps itself alive through its pending handlers.
class PostRequest : public std::enable_shared_from_this<PostRequest> {
 public:
  // tls must not be null, since the stream is built from it at once. No operation begins here
  // because shared_from_this works only after a shared_ptr owns the object.
  PostRequest(asio::io_context& io, Url url, std::shared_ptr<const TlsContext> tls, std::size_t maxBody,
              HttpClient::PostDone done)
      : url_(std::move(url)),
        tls_(std::move(tls)),
        secure_(url_.scheme == "https"),
        resolver_(io),
        stream_(io, tls_->impl().ssl),
        timer_(io),
        maxBody_(maxBody),
        done_(std::move(done)) {}

  void start(const HttpClient::Headers& headers, std::vector<std::uint8_t> body, std::chrono::milliseconds timeout) {
    request_ = {bhttp::verb::post, url_.target(), 11};
    request_.set(bhttp::field::host, hostHeader(url_));
    request_.set(bhttp::field::connection, "close");
    for (const auto& [name, value] : headers) request_.set(name, value);
    request_.body() = std::move(body);
    // Derives Content-Length from the body, so it has to follow the assignment above.
    request_.prepare_payload();

    // Once post's own handler is gone, the copies of self in pending handlers are what keeps this
    // object alive.
    auto self = shared_from_this();
    timer_.expires_after(timeout);
    timer_.async_wait([self](error_code ec) {
      // An error here means that finish cancelled the timer because the request is over.
      if (ec) return;
      // Set before the cancelling below. The pending step then fails with an error of its own, and
      // failWith uses the flag to report timedOut instead, so this handler never calls finish
      // itself.
      self->timedOut_ = true;
      self->resolver_.cancel();
      error_code ignored;
      beast::get_lowest_layer(self->stream_).socket().close(ignored);
    });
    resolver_.async_resolve(url_.host, std::to_string(url_.effectivePort()),
                            [self](error_code ec, tcp::resolver::results_type r) { self->resolved(ec, std::move(r)); });
  }

 private:
  // The one place that calls done_. An empty done_ marks a finished request, which makes a second
  // call do nothing.
  void finish(std::expected<HttpResponse, HttpError> result) {
    if (!done_) return;
    // Releases the timer's hold on the request, which would otherwise stay in memory until the
    // timeout ran out.
    timer_.cancel();
    error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
    auto done = std::move(done_);
    // A moved-from std::function has no specified content, so it is cleared by hand. This happens
    // before the call, so done_ is already empty while the callback runs.
    done_ = nullptr;
    done(std::move(result));
  }
  void failWith(HttpError::Kind kind, std::string description) {
    if (timedOut_) {
      finish(std::unexpected(fail(HttpError::Kind::timedOut, "timed out")));
    } else {
      finish(std::unexpected(fail(kind, std::move(description))));
    }
  }

  void resolved(error_code ec, tcp::resolver::results_type endpoints) {
    if (ec) return failWith(HttpError::Kind::resolveFailed, "cannot resolve " + url_.host);
    // Plain http is only for loopback: every address the name gives must be loopback too.
    if (!secure_) {
      for (const auto& entry : endpoints) {
        if (!entry.endpoint().address().is_loopback()) {
          return failWith(HttpError::Kind::refusedUrl, "plain http only to this machine");
        }
      }
    }
    auto self = shared_from_this();
    beast::get_lowest_layer(stream_).async_connect(
        endpoints, [self](error_code cec, const tcp::endpoint&) { self->connected(cec); });
  }

  void connected(error_code ec) {
    if (ec) return failWith(HttpError::Kind::connectFailed, "cannot connect: " + ec.message());
    auto self = shared_from_this();
    if (!secure_) return write();
    // No look at tls_->problem() is needed here: post refuses an https URL with a problem before
    // it creates the request.
    prepareTlsConnection(stream_.native_handle(), url_.host);
    stream_.async_handshake(asio::ssl::stream_base::client, [self](error_code hec) {
      if (hec) return self->failWith(HttpError::Kind::tlsFailed, "TLS: " + hec.message());
      self->write();
    });
  }

  // async_write keeps a reference to the message until it completes, which is why request_ is a
  // member and not a local variable.
  void write() {
    auto self = shared_from_this();
    auto onWrite = [self](error_code ec, std::size_t) {
      if (ec) return self->failWith(HttpError::Kind::badResponse, "cannot send: " + ec.message());
      self->read();
    };
    // The branches differ only in the layer they write to: the TLS stream, or the TCP stream
    // beneath it.
    if (secure_) {
      bhttp::async_write(stream_, request_, onWrite);
    } else {
      bhttp::async_write(beast::get_lowest_layer(stream_), request_, onWrite);
    }
  }

  void read() {
    parser_.body_limit(maxBody_);
    auto self = shared_from_this();
    auto onRead = [self](error_code ec, std::size_t) {
      // As in once, the size limit is told apart before other errors are reported as badResponse.
      if (ec == bhttp::error::body_limit) {
        return self->failWith(HttpError::Kind::bodyTooLarge, "the answer is larger than allowed");
      }
      if (ec) return self->failWith(HttpError::Kind::badResponse, "no HTTP answer: " + ec.message());
      auto message = self->parser_.release();
      HttpResponse response;
      response.status = static_cast<int>(message.result_int());
      for (const auto& field : message) {
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      response.body = std::move(message.body());
      self->finish(std::move(response));
    };
    if (secure_) {
      bhttp::async_read(stream_, buffer_, parser_, onRead);
    } else {
      bhttp::async_read(beast::get_lowest_layer(stream_), buffer_, parser_, onRead);
    }
  }

  // The order of these members matters, because they are initialised in it: secure_ reads url_,
  // and stream_ uses the context that tls_ holds.
  Url url_;
  std::shared_ptr<const TlsContext> tls_;
  bool secure_;
  tcp::resolver resolver_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  asio::steady_timer timer_;
  std::size_t maxBody_;
  HttpClient::PostDone done_;
  // Written by the timer handler and read by failWith. Both run on the queue's thread, so it needs
  // no lock.
  bool timedOut_ = false;
  bhttp::request<bhttp::vector_body<std::uint8_t>> request_;
  // Buffer and parser keep the state of a read that may take many rounds, so they must live as
  // long as the request.
  beast::flat_buffer buffer_;
  bhttp::response_parser<bhttp::vector_body<std::uint8_t>> parser_;
};

}  // namespace

void HttpClient::post(const Url& url, const Headers& headers, std::vector<std::uint8_t> body,
                      std::chrono::milliseconds timeout, std::size_t maxBody, Queue& queue, PostDone done,
                      std::shared_ptr<const TlsContext> tls) {
  auto& io = asioContext(queue);
  // Posts the error so that done does not run inside the caller. It moves done away, so each use
  // has to return at once.
  auto refuse = [&](HttpError::Kind kind, std::string description) {
    asio::post(io, [done = std::move(done), error = fail(kind, std::move(description))]() mutable {
      done(std::unexpected(std::move(error)));
    });
  };
  if (url.scheme != "https" && url.scheme != "http") return refuse(HttpError::Kind::refusedUrl, "only http and https addresses");
  if (url.scheme == "http" && !url.isLoopback()) return refuse(HttpError::Kind::refusedUrl, "plain http only to this machine");
  // Comes after the URL checks, so a refused URL never asks for the process context.
  if (!tls) tls = TlsContext::process();
  if (url.scheme == "https" && tls->problem()) return refuse(HttpError::Kind::tlsFailed, *tls->problem());
  auto request = std::make_shared<PostRequest>(io, url, std::move(tls), maxBody, std::move(done));
  // Started from the queue's context so that nothing runs inline in the caller.
  asio::post(io, [request, headers, body = std::move(body), timeout]() mutable {
    // headers and body were captured by value, since the caller's own may be gone by now. The
    // timeout starts to count here, when the queue reaches this handler, and not at the call to
    // post.
    request->start(headers, std::move(body), timeout);
  });
}

}  // namespace qx::http

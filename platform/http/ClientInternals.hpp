#pragma once
// Internal to platform/http: what its clients share (the OpenSSL side of TlsContext, the Host
// header).
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <optional>
#include <string>

#include "platform/http/TlsContext.hpp"
#include "platform/http/Url.hpp"

namespace qx::http {

struct TlsContext::Impl {
  Options options;
  boost::asio::ssl::context ssl{boost::asio::ssl::context::tls_client};
  std::optional<std::string> problem;
};

// Sets one connection's host check: an IP literal against the certificate's IP addresses, a
// name exactly or through a leftmost wildcard, sent as SNI.
void prepareTlsConnection(SSL* ssl, const std::string& host);

// The Host header: IPv6 literals in brackets, the port only when it is not the scheme's own.
std::string hostHeader(const Url& url);

}  // namespace qx::http

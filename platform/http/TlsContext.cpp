#include "platform/http/TlsContext.hpp"

#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <mutex>

#include "platform/http/ClientInternals.hpp"

namespace qx::http {
namespace {

namespace asio = boost::asio;

std::mutex processLock;
std::shared_ptr<const TlsContext>& processSlot() {
  static std::shared_ptr<const TlsContext> slot;
  return slot;
}

}  // namespace

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsContext::~TlsContext() = default;

std::shared_ptr<const TlsContext> TlsContext::make(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  auto& tls = impl->ssl;
  boost::system::error_code ec;
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                  asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  tls.set_verify_mode(asio::ssl::verify_peer);
  if (impl->options.systemTrust) tls.set_default_verify_paths(ec);
  for (const auto& pem : impl->options.trustAnchors) {
    tls.add_certificate_authority(asio::buffer(pem), ec);
    if (ec) impl->problem = "a trust anchor is not a PEM certificate";
  }
  return std::shared_ptr<const TlsContext>(new TlsContext(std::move(impl)));
}

std::shared_ptr<const TlsContext> TlsContext::process() {
  std::lock_guard guard(processLock);
  auto& slot = processSlot();
  if (!slot) slot = make(Options{});
  return slot;
}

bool TlsContext::addProcessAnchor(const std::string& pem) {
  std::lock_guard guard(processLock);
  auto& slot = processSlot();
  Options options = slot ? slot->impl_->options : Options{};
  options.trustAnchors.push_back(pem);
  auto next = make(std::move(options));
  if (next->problem()) return false;
  slot = std::move(next);
  return true;
}

const std::optional<std::string>& TlsContext::problem() const { return impl_->problem; }

void prepareTlsConnection(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  if (!ec) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
    // A name must match a certificate name exactly or through a leftmost wildcard.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
}

std::string hostHeader(const Url& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  const bool secure = url.scheme == "https" || url.scheme == "wss";
  const std::uint16_t standard = secure ? 443 : 80;
  if (url.port && *url.port != standard) host += ":" + std::to_string(*url.port);
  return host;
}

}  // namespace qx::http

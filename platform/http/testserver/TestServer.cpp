#include "platform/http/testserver/TestServer.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qx::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  (void)issuerKey;
  return cert;
}

std::string pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TestCertificates makeTestCertificates(const std::vector<std::string>& dnsNames,
                                      const std::vector<std::string>& ipAddresses) {
  Key authorityKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  require(authorityKey && serverKey, "key generation");
  Cert authority = makeCertificate(authorityKey.get(), "qx test authority", nullptr, nullptr);
  require(X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) > 0, "sign authority");

  Cert server = makeCertificate(serverKey.get(), dnsNames.empty() ? "qx test server" : dnsNames.front(),
                                authority.get(), authorityKey.get());
  std::string names;
  for (const auto& n : dnsNames) names += (names.empty() ? "" : ",") + std::string("DNS:") + n;
  for (const auto& a : ipAddresses) names += (names.empty() ? "" : ",") + std::string("IP:") + a;
  if (!names.empty()) addExtension(server.get(), authority.get(), NID_subject_alt_name, names);
  require(X509_sign(server.get(), authorityKey.get(), EVP_sha256()) > 0, "sign server");

  return TestCertificates{pem(authority.get()), pem(server.get()), pem(serverKey.get())};
}

struct TestServer::Impl {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::thread thread;
  std::uint16_t port = 0;
  mutable std::mutex lock;
  std::vector<TestRequest> seen;
  std::vector<std::shared_ptr<void>> kept;  // hanging connections, closed at destruction

  void accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec) return;
      if (tls) {
        auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls);
        stream->async_handshake(asio::ssl::stream_base::server, [this, stream](error_code hec) {
          if (!hec) serve(stream);
        });
      } else {
        serve(std::make_shared<beast::tcp_stream>(std::move(socket)));
      }
      accept();
    });
  }

  template <typename Stream>
  void serve(std::shared_ptr<Stream> stream) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto request = std::make_shared<bhttp::request<bhttp::string_body>>();
    bhttp::async_read(*stream, *buffer, *request, [this, stream, buffer, request](error_code ec, std::size_t) {
      if (ec) return;
      TestRequest seenRequest;
      seenRequest.method = std::string(request->method_string());
      seenRequest.target = std::string(request->target());
      seenRequest.body = request->body();
      for (const auto& field : *request) {
        seenRequest.headers[lowered(std::string(field.name_string()))] = std::string(field.value());
      }
      {
        std::lock_guard guard(lock);
        seen.push_back(seenRequest);
      }
      const TestReply reply = handler(seenRequest);
      switch (reply.action) {
        case TestReply::Action::close:
          return;  // the stream goes with the last reference
        case TestReply::Action::hang:
          kept.push_back(stream);
          return;
        case TestReply::Action::raw: {
          auto bytes = std::make_shared<std::string>(reply.rawBytes);
          asio::async_write(*stream, asio::buffer(*bytes), [stream, bytes](error_code, std::size_t) {});
          return;
        }
        case TestReply::Action::respond: {
          auto response = std::make_shared<bhttp::response<bhttp::string_body>>(
              static_cast<bhttp::status>(reply.status), 11);
          for (const auto& [name, value] : reply.headers) response->set(name, value);
          response->body() = reply.body;
          response->keep_alive(false);
          response->prepare_payload();
          bhttp::async_write(*stream, *response, [stream, response](error_code, std::size_t) {});
          return;
        }
      }
    });
  }
};

TestServer::TestServer(Handler handler, std::optional<TestCertificates> certificates)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (certificates) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(certificates->certificatePem));
    impl_->tls->use_private_key(asio::buffer(certificates->keyPem), asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TestServer::~TestServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->kept.clear();
    impl->io.stop();
  });
  impl_->thread.join();
}

std::uint16_t TestServer::port() const { return impl_->port; }

std::vector<TestRequest> TestServer::requests() const {
  std::lock_guard guard(impl_->lock);
  return impl_->seen;
}

std::uint16_t closedLoopbackPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace qx::http

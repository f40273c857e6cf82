#pragma once
// The one client TLS setup of the process: TLS 1.2 or newer, the peer's certificate always
// verified against the system's authorities plus any PEM anchors given (nothing turns
// verification off), and the host checked per connection: an IP literal against the
// certificate's IP addresses, a name exactly or through a leftmost wildcard (never a partial
// one), sent as SNI. A context is immutable once made; connections hold the one they started
// with.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::http {

class TlsContext {
 public:
  struct Options {
    bool systemTrust = true;                // the system's certificate authorities
    std::vector<std::string> trustAnchors;  // more authorities, PEM
  };

  // Always gives a context; when an anchor is not a PEM certificate, problem() says so and every
  // connection through it fails its TLS step.
  static std::shared_ptr<const TlsContext> make(Options options);

  // The context the rendezvous clients use: the system's authorities plus every anchor added
  // with addProcessAnchor. Thread-safe.
  static std::shared_ptr<const TlsContext> process();
  // Makes a new process context with one more anchor (a command line's CA file, a test's run-time
  // authority). False, and the process context unchanged, when pem holds no certificate.
  // Connections already made keep the context they started with.
  static bool addProcessAnchor(const std::string& pem);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Why connections through this context fail, when they do.
  const std::optional<std::string>& problem() const;

  struct Impl;
  // For the clients inside platform/http (TlsSetup.hpp).
  Impl& impl() const { return *impl_; }

 private:
  explicit TlsContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::http

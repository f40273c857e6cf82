#pragma once
// The texts and frames spoken with the rendezvous service, as pure functions: what the service
// says to the host and to a visitor, the host's answer to a challenge, the mailbox framing, and
// the URLs of the service's routes. Every reader is strict and gives nothing for what it cannot
// use; numbers the service sends are bounded before they become delays.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kit/outside/RendezvousVisit.hpp"
#include "kit/protocol/Bytes.hpp"
#include "platform/http/Url.hpp"

namespace qx {
class HostIdentity;

struct RendezvousWire {
  // Delays and lifetimes the service may ask for are cut to one day.
  static constexpr double maxSeconds = 86400;
  // "backoff" without a usable "seconds".
  static constexpr double missingBackoff = 10800;
  // "busy" or "slow-down" without a usable "retryAfter".
  static constexpr double missingRetryAfter = 60;
  // A credential without a usable "ttl".
  static constexpr double missingTtl = 120;
  // Web-socket messages larger than this end the connection.
  static constexpr std::size_t maxMessage = 64 * 1024;

  // What the service says to the host, cases in this order.
  struct Challenge {
    Bytes nonce;
    friend bool operator==(const Challenge&, const Challenge&) = default;
  };
  struct Ok {
    friend bool operator==(const Ok&, const Ok&) = default;
  };
  // seconds ≤ 0 asks for nothing: the computed delay stays.
  struct Backoff {
    double seconds = 0;
    friend bool operator==(const Backoff&, const Backoff&) = default;
  };
  using ServerMessage = std::variant<Challenge, Ok, Backoff>;

  struct MailboxMessage {
    std::uint32_t mailbox = 0;
    Bytes message;
    friend bool operator==(const MailboxMessage&, const MailboxMessage&) = default;
  };

  // A text frame from the service to the host; nothing for anything to ignore (not JSON, not
  // an object, no string "t", another "t", a challenge without a Base64 text nonce).
  static std::optional<ServerMessage> parseServerText(std::string_view text);
  // A binary frame from the service: the 4-byte big-endian mailbox and at least one byte.
  static std::optional<MailboxMessage> splitMailbox(ByteView frame);
  static Bytes joinMailbox(std::uint32_t mailbox, ByteView message);
  // {"t":"auth","pub":…,"sig":…} over the nonce as decoded; nothing when signing fails.
  static std::optional<std::string> authMessage(const HostIdentity& identity, ByteView nonce);

  // A text frame from the service to a visitor: a refusal, or nothing to ignore.
  static std::optional<RendezvousVisit::Refusal> parseVisitText(std::string_view text);

  // Bounds of the service's numbers: non-finite counts as missing; at most maxSeconds.
  static double boundedBackoff(std::optional<double> seconds);
  static double boundedRetryAfter(std::optional<double> seconds);
  static double boundedTtl(std::optional<double> seconds);

  // http → ws, https → wss; any other scheme stays; host, port, path and query kept.
  static http::Url webSocketURL(const http::Url& url);
  // http(s) or ws(s), plain only to a loopback host.
  static bool acceptableBase(const http::Url& base);
  // The base without its query, for a log line.
  static std::string loggable(const http::Url& url);

  // base + v1/host/<id>, v1/c/<id>, v1/turn, v1/turn/used.
  static http::Url hostURL(const http::Url& base, std::string_view hostID);
  static http::Url visitURL(const http::Url& base, std::string_view hostID);
  static http::Url turnURL(const http::Url& base);
  static http::Url turnUsedURL(const http::Url& base);
};

}  // namespace qx

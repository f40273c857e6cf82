/*
 * Translates between the rendezvous service's texts, frames and routes and typed values, keeping
 * no state between calls. Both text parsers share one path: object() admits only a JSON object,
 * "t" picks the case, and number() passes numeric members on to the bounded functions. A text that
 * cannot be used gives nothing, while an unusable number only falls back to its default. Route
 * builders keep the base's scheme, so a caller that wants a web socket applies webSocketURL to
 * their result.
 */
#include "kit/outside/RendezvousWire.hpp"

#include <cmath>

#include "kit/security/HostIdentity.hpp"
#include "kit/security/Json.hpp"
#include "platform/encoding/Base64.hpp"

namespace qx {
namespace {

std::optional<json::Value> object(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  auto value = json::parse(ByteView(data, text.size()));
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// A number sent as a string, such as "30", counts as missing, so the caller's default applies.
std::optional<double> number(const json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Caps from above only; values below zero pass through, and each caller treats them in its own
// way.
double bounded(std::optional<double> seconds, double missing) {
  // Has to come before the min, which would turn infinity into a full day and let NaN through.
  if (!seconds || !std::isfinite(*seconds)) return missing;
  return std::min(*seconds, RendezvousWire::maxSeconds);
}

}  // namespace

// Zero and below become 0: both 0 and -5 give 0.
double RendezvousWire::boundedBackoff(std::optional<double> seconds) {
  const double value = bounded(seconds, missingBackoff);
  return value > 0 ? value : 0;
}

// Zero is a usable wait and stays; -5 gives the default of 60.
double RendezvousWire::boundedRetryAfter(std::optional<double> seconds) {
  const double value = bounded(seconds, missingRetryAfter);
  return value < 0 ? missingRetryAfter : value;
}

// A lifetime of zero is no use, so 0 and -5 both give 120.
double RendezvousWire::boundedTtl(std::optional<double> seconds) {
  const double value = bounded(seconds, missingTtl);
  return value <= 0 ? missingTtl : value;
}

std::optional<RendezvousWire::ServerMessage> RendezvousWire::parseServerText(std::string_view text) {
  const auto value = object(text);
  if (!value) return std::nullopt;
  const auto type = json::string(*value, "t");
  if (!type) return std::nullopt;
  if (*type == "challenge") {
    const auto nonce = json::string(*value, "nonce");
    if (!nonce) return std::nullopt;
    // An empty nonce decodes to no bytes and still makes a Challenge.
    auto bytes = base64Decode(*nonce);
    if (!bytes) return std::nullopt;
    return Challenge{std::move(*bytes)};
  }
  if (*type == "ok") return Ok{};
  if (*type == "backoff") return Backoff{boundedBackoff(number(*value, "seconds"))};
  return std::nullopt;
}

std::optional<RendezvousWire::MailboxMessage> RendezvousWire::splitMailbox(ByteView frame) {
  // Four bytes would be a mailbox with an empty message. The check also covers the fixed reads and
  // begin() + 4 below.
  if (frame.size() <= 4) return std::nullopt;
  // Each byte is widened to unsigned first; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit. Bytes 0, 0, 1, 2 give 258.
  const std::uint32_t mailbox = (std::uint32_t{frame[0]} << 24) | (std::uint32_t{frame[1]} << 16) |
                                (std::uint32_t{frame[2]} << 8) | std::uint32_t{frame[3]};
  return MailboxMessage{mailbox, Bytes(frame.begin() + 4, frame.end())};
}

// The inverse of splitMailbox, except that an empty message is not refused here: it gives four
// bytes, which splitMailbox rejects.
Bytes RendezvousWire::joinMailbox(std::uint32_t mailbox, ByteView message) {
  Bytes out;
  out.reserve(4 + message.size());
  out.push_back(static_cast<std::uint8_t>(mailbox >> 24));
  out.push_back(static_cast<std::uint8_t>(mailbox >> 16));
  out.push_back(static_cast<std::uint8_t>(mailbox >> 8));
  out.push_back(static_cast<std::uint8_t>(mailbox));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

std::optional<std::string> RendezvousWire::authMessage(const HostIdentity& identity, ByteView nonce) {
  // Takes the nonce's raw bytes; signing its Base64 text would give another signature.
  const auto signature = identity.signRendezvous(nonce);
  if (!signature) return std::nullopt;
  json::Value answer = json::Value::object();
  answer["t"] = "auth";
  answer["pub"] = base64Encode(identity.publicKey());
  answer["sig"] = base64Encode(*signature);
  const Bytes text = json::dump(answer);
  return std::string(text.begin(), text.end());
}

std::optional<RendezvousVisit::Refusal> RendezvousWire::parseVisitText(std::string_view text) {
  const auto value = object(text);
  if (!value) return std::nullopt;
  const auto type = json::string(*value, "t");
  if (!type) return std::nullopt;
  if (*type == "offline") return RendezvousVisit::Offline{};
  if (*type == "busy" || *type == "slow-down") {
    return RendezvousVisit::Busy{boundedRetryAfter(number(*value, "retryAfter"))};
  }
  return std::nullopt;
}

http::Url RendezvousWire::webSocketURL(const http::Url& url) {
  http::Url out = url;
  // Only an exact "http" matches, and the "ws" it becomes does not match the next test.
  if (out.scheme == "http") out.scheme = "ws";
  if (out.scheme == "https") out.scheme = "wss";
  return out;
}

bool RendezvousWire::acceptableBase(const http::Url& base) {
  if (base.scheme == "https" || base.scheme == "wss") return true;
  if (base.scheme == "http" || base.scheme == "ws") return base.isLoopback();
  return false;
}

std::string RendezvousWire::loggable(const http::Url& url) {
  http::Url bare = url;
  // The query can carry a key, so it is dropped from a copy and the caller's URL keeps it.
  bare.query.reset();
  bare.fragment.reset();
  return bare.text();
}

http::Url RendezvousWire::hostURL(const http::Url& base, std::string_view hostID) {
  return base.appending("v1").appending("host").appending(hostID);
}

http::Url RendezvousWire::visitURL(const http::Url& base, std::string_view hostID) {
  return base.appending("v1").appending("c").appending(hostID);
}

http::Url RendezvousWire::turnURL(const http::Url& base) { return base.appending("v1").appending("turn"); }

http::Url RendezvousWire::turnUsedURL(const http::Url& base) { return turnURL(base).appending("used"); }

}  // namespace qx

/*
 * Decides what a rendezvous server accepts and formats what it sends, leaving connections and
 * clocks to the caller. Parsers turn malformed input into an empty optional, an unknown route or a
 * reason text. A host proves itself by a signature over a label, its id and the server's nonce,
 * where the id is derived from its public key. A relay ticket is checked against the key
 * registered for that id. State lives in just two classes, the answer times per host and the table
 * of renew tokens, and both drop old entries as they are called; neither takes a lock.
 */
#include "testing/outside/RendezvousRules.hpp"

#include <cmath>

#include "kit/protocol/Hex.hpp"
#include "kit/security/HostIdentity.hpp"
#include "kit/security/Json.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "platform/encoding/Base64.hpp"

namespace qx::testing::rendezvous {
namespace {

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::optional<json::Value> object(ByteView bytes) {
  auto value = json::parse(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace

bool isHostId(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The query goes first, then the prefix without its trailing slashes: "/rv/v1/turn?x=1" with
// prefix "/rv/" becomes "/v1/turn". The fixed paths must then match whole, so a further slash
// makes them unknown.
Route route(std::string_view target, std::string_view prefix) {
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  if (target.substr(0, prefix.size()) != prefix) return {};
  target.remove_prefix(prefix.size());
  if (target == "/v1/turn") return {Route::Kind::turn, {}};
  if (target == "/v1/turn/used") return {Route::Kind::turnUsed, {}};
  for (auto [head, kind] : {std::pair{std::string_view("/v1/host/"), Route::Kind::host},
                            std::pair{std::string_view("/v1/c/"), Route::Kind::visit}}) {
    if (target.substr(0, head.size()) == head) {
      auto id = target.substr(head.size());
      // The rest of the path must be the id alone; the length check thereby turns away an id
      // followed by "/x".
      if (!isHostId(id)) return {};
      return {kind, std::string(id)};
    }
  }
  return {};
}

std::string challengeText(ByteView nonce) {
  return text(json::dump(json::Value{{"t", "challenge"}, {"nonce", base64Encode(nonce)}}));
}
std::string okText() { return R"({"t":"ok"})"; }
std::string backoffText(double seconds) { return text(json::dump(json::Value{{"t", "backoff"}, {"seconds", seconds}})); }

Bytes authMessage(ByteView id, ByteView nonce) {
  Bytes out(HostIdentity::rendezvousLabel.begin(), HostIdentity::rendezvousLabel.end());
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  return out;
}

AuthOutcome checkAuth(ByteView bytes, std::string_view pathId, const std::optional<Bytes>& nonce) {
  AuthOutcome out;
  auto value = object(bytes);
  if (!value || json::string(*value, "t") != "auth") return out;
  // From here on each early return is a refusal; only the last step changes it to accepted.
  out.kind = AuthOutcome::Kind::refused;
  // An absent nonce means no challenge; a nonce that is present but empty goes on to the signature
  // check.
  if (!nonce) {
    out.reason = "no challenge";
    return out;
  }
  auto pubText = json::string(*value, "pub");
  auto sigText = json::string(*value, "sig");
  if (!pubText || !sigText) {
    out.reason = "bad base64";
    return out;
  }
  auto pub = base64Decode(*pubText);
  auto sig = base64Decode(*sigText);
  if (!pub || !sig) {
    out.reason = "bad base64";
    return out;
  }
  // Checked before the key is used, as the copy into the 32-byte publicKey at the end relies on
  // it.
  if (pub->size() != 32 || sig->size() != 64) {
    out.reason = "wrong length";
    return out;
  }
  // A host id is the first 16 bytes of the key's SHA-256, written as 32 hex digits. Comparing it
  // with the id in the path ties the key to that path, so another host's valid key is refused here
  // before its signature is looked at.
  const auto digest = crypto::sha256(*pub);
  const auto id = hexString(std::span(digest).first(16));
  if (id != pathId) {
    out.reason = "id mismatch";
    return out;
  }
  if (!crypto::ed25519::verify(*pub, authMessage(std::span(digest).first(16), *nonce), *sig)) {
    out.reason = "bad signature";
    return out;
  }
  out.kind = AuthOutcome::Kind::accepted;
  out.reason.clear();
  std::copy(pub->begin(), pub->end(), out.publicKey.begin());
  return out;
}

Bytes mailboxFrame(std::uint32_t mailbox, ByteView message) {
  // Most significant byte first: mailbox 66051 (0x00010203) becomes 0, 1, 2, 3.
  Bytes out{static_cast<std::uint8_t>(mailbox >> 24), static_cast<std::uint8_t>(mailbox >> 16),
            static_cast<std::uint8_t>(mailbox >> 8), static_cast<std::uint8_t>(mailbox)};
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

std::optional<std::pair<std::uint32_t, Bytes>> splitMailboxFrame(ByteView frame) {
  if (frame.size() <= 4) return std::nullopt;
  // Each byte is widened before the shift; as a plain int, a first byte of 128 or more would not
  // fit after shifting by 24.
  const std::uint32_t mailbox = (std::uint32_t{frame[0]} << 24) | (std::uint32_t{frame[1]} << 16) |
                                (std::uint32_t{frame[2]} << 8) | std::uint32_t{frame[3]};
  return std::pair{mailbox, Bytes(frame.begin() + 4, frame.end())};
}

std::optional<TurnRequest> parseTurnRequest(ByteView body) {
  auto value = object(body);
  if (!value) return std::nullopt;
  const bool hasTicket = value->contains("ticket");
  const bool hasRenew = value->contains("renew");
  // Equal means both members or neither, and both cases are refused.
  if (hasTicket == hasRenew) return std::nullopt;
  if (hasTicket) {
    auto ticket = json::string(*value, "ticket");
    if (!ticket) return std::nullopt;
    return TicketRequest{*ticket};
  }
  auto token = json::string(*value, "renew");
  if (!token) return std::nullopt;
  return RenewRequest{*token};
}

std::optional<std::string> parseUsedReport(ByteView body) {
  auto value = object(body);
  if (!value) return std::nullopt;
  return json::string(*value, "username");
}

std::optional<std::string> refuseTicket(std::string_view base64, double nowUnix,
                                        const std::function<std::optional<PublicKey>(const std::string&)>& keyOf,
                                        std::string* hostId) {
  auto bytes = base64Decode(base64);
  if (!bytes) return "bad base64";
  auto ticket = RelayTicket::fromBytes(*bytes);
  if (!ticket) return "wrong length";
  const auto id = hexString(ticket->hostID);
  // Set before the checks below, so the caller learns the named host for a refused ticket too. It
  // stays untouched when the bytes do not parse.
  if (hostId) *hostId = id;
  // isValid decides; the tests inside only find the reason to report, and what none of them
  // explains is put down to the signature.
  if (!ticket->isValid(nowUnix)) {
    const auto digest = crypto::sha256(ticket->publicKey);
    if (!std::equal(ticket->hostID.begin(), ticket->hostID.end(), digest.begin())) return "id mismatch";
    if (!(nowUnix < ticket->expires)) return "expired";
    if (ticket->expires > nowUnix + RelayTicket::lifetime + RelayTicket::clockAllowance) return "too far ahead";
    return "bad signature";
  }
  // A valid ticket shows that it was signed with the key it carries, and anyone can make a key
  // pair. Comparing with the registered key is what ties it to a known host.
  auto key = keyOf(id);
  if (!key) return "host not registered";
  if (*key != ticket->publicKey) return "key not the host's";
  return std::nullopt;
}

std::string credentialBody(const Credential& c) {
  return text(json::dump(json::Value{{"username", c.username},
                                     {"password", c.password},
                                     {"urls", c.urls},
                                     {"ttl", c.ttl},
                                     {"renew", c.renew}}));
}

std::string turnUrl(const std::string& host, std::uint16_t port) {
  // Brackets keep the colons of an IPv6 address apart from the one before the port.
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "turn:" + h + ":" + std::to_string(port) + "?transport=udp";
}

// A sliding window: an answer given at 0 stops counting at 60. Refused calls are not stored, so
// asking too often does not lengthen the wait.
bool RateLimit::allow(const std::string& hostId, double now) {
  auto& times = answers_[hostId];
  while (!times.empty() && times.front() <= now - 60) times.pop_front();
  if (times.size() >= static_cast<std::size_t>(answersPerMinute)) return false;
  times.push_back(now);
  return true;
}

std::string RenewTokens::issue(const Credential& credential, double now) {
  std::string token = randomHex(16);
  Credential bound = credential;
  bound.renew = token;
  // An infinite or NaN ttl counts as 0. Otherwise the expiry would not compare as past, and the
  // entry would stay in the table until redeemed.
  const double ttl = std::isfinite(credential.ttl) ? credential.ttl : 0;
  tokens_[token] = Entry{std::move(bound), now + ttl + renewSlack};
  // Forget expired ones so the table stays small.
  std::erase_if(tokens_, [now](const auto& entry) { return entry.second.expires <= now; });
  return token;
}

std::optional<Credential> RenewTokens::redeem(const std::string& token, double now) {
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  auto entry = std::move(it->second);
  tokens_.erase(it);  // single use, also when it has expired
  // The expiry instant itself is already too late: a token issued at 0 with ttl 120 works before
  // 180, not at 180.
  if (!(now < entry.expires)) return std::nullopt;
  return entry.credential;
}

}  // namespace qx::testing::rendezvous

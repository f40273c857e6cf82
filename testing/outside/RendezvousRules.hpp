#pragma once
// The checks of the test rendezvous server as pure functions, free of sockets and test
// frameworks, so that the server and a fuzz target share them: routes, the host's proof, the
// relay-credential requests with the safe ticket check, renew tokens and the per-host rate
// limit. Times are seconds given by the caller (wall clock for tickets, monotonic otherwise).
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/security/RelayTicket.hpp"

namespace qx::testing::rendezvous {

using PublicKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t nonceLength = 32;
inline constexpr std::size_t maxPostBody = 4 * 1024;
inline constexpr std::size_t maxHead = 8 * 1024;
inline constexpr std::size_t maxMessage = 64 * 1024;
inline constexpr std::size_t maxVisitsPerHost = 64;
inline constexpr int answersPerMinute = 10;
inline constexpr double renewSlack = 60;  // a renew token lives ttl + this

// What a request target names, below the server's path prefix. The query is ignored.
struct Route {
  enum class Kind : std::uint8_t { host, visit, turn, turnUsed, unknown };
  Kind kind = Kind::unknown;
  std::string id;  // for host and visit: 32 lower-case hex digits
};
Route route(std::string_view target, std::string_view prefix);

// Exactly 32 lower-case hexadecimal digits.
bool isHostId(std::string_view id);

// {"t":"challenge","nonce":<Base64>}
std::string challengeText(ByteView nonce);
std::string okText();
std::string backoffText(double seconds);

// "QX rendezvous v1" || the 16 id bytes || nonce: what the host signs.
Bytes authMessage(ByteView id, ByteView nonce);

// A host's text message before it is registered. Anything that is not {"t":"auth",...} is
// ignored; an auth is accepted or refused with a reason fit for a log line.
struct AuthOutcome {
  enum class Kind : std::uint8_t { ignored, accepted, refused };
  Kind kind = Kind::ignored;
  std::string reason;  // refused: "bad base64", "wrong length", "id mismatch", "bad signature", "no challenge"
  PublicKey publicKey{};
};
AuthOutcome checkAuth(ByteView text, std::string_view pathId, const std::optional<Bytes>& nonce);

// Mailbox frames on the host's connection: 4 big-endian bytes, then the message.
Bytes mailboxFrame(std::uint32_t mailbox, ByteView message);
// Absent for 4 bytes or fewer.
std::optional<std::pair<std::uint32_t, Bytes>> splitMailboxFrame(ByteView frame);

// The body of POST /v1/turn: exactly one of the text members "ticket" and "renew".
struct TicketRequest {
  std::string ticket;  // Base64 as sent
};
struct RenewRequest {
  std::string token;
};
using TurnRequest = std::variant<TicketRequest, RenewRequest>;
// Absent (400) for bad JSON, not an object, both or neither member, or a member of another type.
std::optional<TurnRequest> parseTurnRequest(ByteView body);

// The user name of POST /v1/turn/used, when the body holds one.
std::optional<std::string> parseUsedReport(ByteView body);

// The safe ticket check: a well-formed current ticket (RelayTicket::isValid) is not enough; the
// host it names must be registered with the very key that signed it. Gives the refusal reason,
// or nothing when the ticket is good. keyOf gives the registered key of a host id (hex).
std::optional<std::string> refuseTicket(std::string_view base64, double nowUnix,
                                        const std::function<std::optional<PublicKey>(const std::string&)>& keyOf,
                                        std::string* hostId = nullptr);

// Credentials as the server hands them out.
struct Credential {
  std::string username;
  std::string password;
  std::vector<std::string> urls;
  double ttl = 0;
  std::string renew;  // 32 hex digits
};
std::string credentialBody(const Credential& credential);
// "turn:<host>:<port>?transport=udp", IPv6 hosts in brackets.
std::string turnUrl(const std::string& host, std::uint16_t port);

// At most answersPerMinute answers per host id in any 60 s.
class RateLimit {
 public:
  bool allow(const std::string& hostId, double now);

 private:
  std::map<std::string, std::deque<double>> answers_;
};

// Renew tokens: random 128-bit, single use, bound to their credential, expiring ttl + 60 s after
// they were issued.
class RenewTokens {
 public:
  std::string issue(const Credential& credential, double now);
  // The credential the token was issued with, once: unknown, used and expired tokens give none.
  std::optional<Credential> redeem(const std::string& token, double now);
  std::size_t size() const { return tokens_.size(); }

 private:
  struct Entry {
    Credential credential;
    double expires = 0;
  };
  std::map<std::string, Entry> tokens_;
};

}  // namespace qx::testing::rendezvous

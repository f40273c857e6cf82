// The relay credentials of a visit: reading the service's answer and its TURN URLs.
#include <algorithm>

#include "kit/outside/RendezvousVisit.hpp"
#include "kit/outside/RendezvousWire.hpp"
#include "kit/outside/OutsideLog.hpp"
#include "kit/security/Json.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx {
namespace {

bool isPort(std::string_view text) {
  // At most five characters, checked to be digits before conversion, so std::stoul can neither
  // throw nor overflow; 65535 passes and 65536 does not.
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoul(std::string(text)) <= 65535;
}

}  // namespace

// Cuts the URL down to host and port: "turn:host:5000?transport=udp" gives "host:5000", and
// "turn:host" gives "host:3478".
std::optional<std::string> RendezvousVisit::Credential::turnServer(std::string_view url) {
  constexpr std::string_view scheme = "turn:";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  std::string_view host = url;
  const auto question = url.find('?');
  if (question != std::string_view::npos) {
    host = url.substr(0, question);
    const std::string_view query = url.substr(question + 1);
    // A bare "?" with nothing after it is accepted like no query at all.
    if (!query.empty() && query.find("transport=udp") == std::string_view::npos) return std::nullopt;
  }
  // A host-less URL names no server.
  if (host.empty()) return std::nullopt;
  // A host ending in "]" is a bracketed IPv6 address without a port, so its colons are not port
  // separators and it gets the default port below.
  if (host.find(':') != std::string_view::npos && !host.ends_with(']')) {
    const auto colon = host.rfind(':');
    if (colon == 0 || !isPort(host.substr(colon + 1))) return std::nullopt;
    return std::string(host);
  }
  return std::string(host) + ":3478";
}

std::optional<RendezvousVisit::Credential> RendezvousVisit::Credential::parse(ByteView body) {
  // Checked before parsing, so an oversized answer costs no parsing work.
  if (body.size() > RendezvousWire::maxMessage) return std::nullopt;
  const auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto username = json::string(*value, "username");
  auto password = json::string(*value, "password");
  const auto urls = value->find("urls");
  if (!username || !password || urls == value->end() || !urls->is_array()) return std::nullopt;
  std::optional<std::string> server;
  for (const auto& entry : *urls) {
    // One entry that is not text rejects the whole answer, even after a server was found, while a
    // text that turnServer cannot use is merely passed over.
    if (!entry.is_string()) return std::nullopt;
    if (!server) server = turnServer(entry.get_ref<const std::string&>());
  }
  if (!server) return std::nullopt;
  std::optional<double> ttl;
  // A ttl that is missing or not a number does not reject the answer; it stays empty and
  // boundedTtl settles the value. A renew of the wrong type is likewise treated as absent.
  if (const auto it = value->find("ttl"); it != value->end() && it->is_number()) ttl = it->get<double>();
  std::optional<std::string> renew;
  if (const auto it = value->find("renew"); it != value->end() && it->is_string()) renew = it->get<std::string>();
  return Credential{std::move(*username), std::move(*password), std::move(*server), RendezvousWire::boundedTtl(ttl),
                    std::move(renew)};
}

}  // namespace qx

namespace qx {

// Each path hands done to a single callback, and the refused base posts it so that the caller sees
// no inline call there either.
void RendezvousVisit::Credential::fetch(const http::Url& base, const std::map<std::string, std::string>& body,
                                        Queue& queue, Done done) {
  if (!RendezvousWire::acceptableBase(base)) {
    outsideLog({{"t", "relay"}, {"event", "refused-url"}, {"url", RendezvousWire::loggable(base)}});
    queue.async([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  json::Value members = json::Value::object();
  for (const auto& [key, value] : body) members[key] = value;
  http::HttpClient::post(RendezvousWire::turnURL(base), {{"content-type", "application/json"}}, json::dump(members),
                         fetchTimeout, RendezvousWire::maxMessage, queue,
                         [done = std::move(done)](std::expected<http::HttpResponse, http::HttpError> answer) {
                           // A transport error and a status other than 200 look the same to the
                           // caller: no credential. A 200 answer can still give none when parse
                           // rejects its body.
                           if (!answer || answer->status != 200) {
                             done(std::nullopt);
                             return;
                           }
                           done(parse(answer->body));
                         });
}

void RendezvousVisit::Credential::reportUsed(const http::Url& base, const std::string& username, Queue& queue) {
  // Returns without a log line or a result; the caller is not told that nothing was sent.
  if (!RendezvousWire::acceptableBase(base)) return;
  json::Value members = json::Value::object();
  members["username"] = username;
  // The empty header list leaves out the content type, and the empty handler discards both answer
  // and error, so a failed report is not retried here.
  http::HttpClient::post(RendezvousWire::turnUsedURL(base), {}, json::dump(members), reportTimeout,
                         RendezvousWire::maxMessage, queue, [](std::expected<http::HttpResponse, http::HttpError>) {});
}

}  // namespace qx

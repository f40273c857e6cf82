/*
 * Decides whether a build is too old by getting a signed versions file, weighing it against the
 * stored copy and comparing version numbers. Both check forms run fetch on another thread and pass
 * its result to isOutOfDate. The network and the store are reached through an Environment, so the
 * same fetch rules work over the real client or over given callables. A failure on the way falls
 * back to the stored file or to "not out of date", so a missing answer alone does not bar a build.
 */
#include "kit/service/KillSwitch.hpp"

#include <future>
#include <mutex>

#include "platform/http/HttpClient.hpp"
#include "platform/settings/BuildSettings.hpp"
#include "platform/settings/SettingsStore.hpp"

namespace qx {

std::optional<std::array<std::uint32_t, 4>> parseVersion(std::string_view text) {
  std::array<std::uint32_t, 4> out{};
  std::size_t groups = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // The group count is tested before out is written, which keeps the index below 4. An empty
    // piece covers "", ".1", "1..2" and "1.", where start equals the text's length and substr
    // gives an empty view.
    if (groups == 4 || piece.empty() || piece.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      // Nine digits reach at most 999999999, which fits in 32 bits, so this cannot overflow.
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    out[groups++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

namespace KillSwitch {

const std::optional<crypto::p256::PublicKey>& verifyingKey(std::string_view pem) {
  static std::once_flag once;
  static std::optional<crypto::p256::PublicKey> key;
  // A text that gives no key is remembered as well, so a later call with good text still gets the
  // empty result.
  std::call_once(once, [pem] { key = crypto::p256::PublicKey::fromPem(pem); });
  return key;
}

std::optional<VersionsFile> fetch(std::string_view url, std::string_view defaultsKey,
                                  const std::optional<crypto::p256::PublicKey>& key, const Environment& environment) {
  if (!key) return std::nullopt;
  std::optional<VersionsFile> stored;
  // The stored bytes are verified again on each fetch. A copy that fails counts as absent, and
  // then even a lower seq from the server is accepted.
  if (auto bytes = environment.readStored(defaultsKey)) stored = VersionsFile::parse(*bytes, *key);
  const auto answer = environment.get(url);
  if (!answer || answer->status != 200) return stored;
  auto fresh = VersionsFile::parse(answer->body, *key);
  if (!fresh) return stored;
  if (stored) {
    if (fresh->seq < stored->seq) return stored;
    // Equal seq and equal map mean nothing new, so the write is skipped. Equal seq with another
    // map falls through and replaces the stored copy.
    if (fresh->seq == stored->seq && fresh->min == stored->min) return stored;
  }
  // The raw body is stored, not a rebuilt document, because the signature must verify again at the
  // next read.
  environment.writeStored(defaultsKey, answer->body);
  return fresh;
}

Environment systemEnvironment(const http::HttpClient& client, settings::SettingsStore& store,
                              std::chrono::milliseconds timeout) {
  Environment environment;
  environment.get = [&client, timeout](std::string_view url) -> std::optional<HttpAnswer> {
    const auto parsed = http::Url::parse(url);
    if (!parsed) return std::nullopt;
    auto response = client.get(*parsed, {{"User-Agent", "qx"}}, timeout);
    if (!response) return std::nullopt;
    return HttpAnswer{response->status, std::move(response->body)};
  };
  environment.readStored = [&store](std::string_view key) -> std::optional<Bytes> { return store.bytes(key); };
  environment.writeStored = [&store](std::string_view key, ByteView bytes) {
    // A settings file that cannot be written keeps what it had; the fresh copy is still used.
    (void)store.setBytes(key, bytes);
  };
  return environment;
}

std::optional<VersionsFile> fetch(std::string_view url, std::string_view defaultsKey) {
  const auto& key = verifyingKey(settings::BuildSettings::compiled().versionsKeyPem());
  if (!key) return std::nullopt;
  auto store = settings::SettingsStore::openStandard();
  if (!store) return std::nullopt;
  const http::HttpClient client;
  return fetch(url, defaultsKey, key, systemEnvironment(client, *store));
}

std::optional<VersionsFile> choose(const std::optional<VersionsFile>& stored, std::optional<int> status,
                                   std::optional<ByteView> body, const crypto::p256::PublicKey& publicKey) {
  if (status != 200 || !body) return stored;
  auto fresh = VersionsFile::parse(*body, publicKey);
  if (!fresh) return stored;
  // Takes an equal seq without comparing maps; with no write to save, the distinction fetch makes
  // is not needed here.
  if (stored ? fresh->seq >= stored->seq : fresh->seq >= 0) return fresh;
  return stored;
}

bool isOutOfDate(const std::optional<VersionsFile>& file, std::string_view platform,
                 std::optional<std::string_view> version) {
  if (!version) return false;
  const auto own = parseVersion(*version);
  if (!own || !file || file->min.empty()) return false;
  const auto it = file->min.find(std::string(platform));
  if (it == file->min.end()) return false;
  const auto minimum = parseVersion(it->second);
  if (!minimum) return false;
  // Arrays compare group by group as numbers: 1.9 is below 1.10, and 1.2 equals 1.2.0 because
  // missing groups are 0.
  return *own < *minimum;
}

bool isOutOfDate(bool enabled, const std::optional<VersionsFile>& file, std::string_view platform,
                 std::optional<std::string_view> version) {
  return enabled && isOutOfDate(file, platform, version);
}

std::future<bool> check(std::string url, std::string defaultsKey, std::optional<std::string> version,
                        std::string platform) {
  // The arguments are moved into the task, so it does not depend on the caller's strings. A future
  // from std::async waits in its destructor, so dropping the result blocks until the fetch ends.
  return std::async(std::launch::async, [url = std::move(url), defaultsKey = std::move(defaultsKey),
                                         version = std::move(version), platform = std::move(platform)] {
    return isOutOfDate(fetch(url, defaultsKey), platform, version);
  });
}

std::future<bool> check(std::string url, std::string defaultsKey, std::optional<std::string> version,
                        std::string platform, std::optional<crypto::p256::PublicKey> key, Environment environment) {
  return std::async(std::launch::async, [url = std::move(url), defaultsKey = std::move(defaultsKey),
                                         version = std::move(version), platform = std::move(platform),
                                         key = std::move(key), environment = std::move(environment)] {
    return isOutOfDate(fetch(url, defaultsKey, key, environment), platform, version);
  });
}

}  // namespace KillSwitch
}  // namespace qx

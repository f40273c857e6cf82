#pragma once
// The versions check: which build is too old to be used, from the newest valid versions file.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "kit/protocol/Bytes.hpp"
#include "kit/service/VersionsFile.hpp"
#include "platform/crypto/EcdsaP256.hpp"

namespace qx {
namespace http {
class HttpClient;
}
namespace settings {
class SettingsStore;
}

// One to four groups of one to nine ASCII digits separated by "."; missing groups are 0.
std::optional<std::array<std::uint32_t, 4>> parseVersion(std::string_view text);

namespace KillSwitch {

enum class Role : std::uint8_t { host, controller };

// The verifying key from PEM text, parsed once per process: the first call decides, later calls
// return the same key whatever text they pass.
const std::optional<crypto::p256::PublicKey>& verifyingKey(std::string_view pem);

// What a fetch needs around it: one GET and the stored copy under a key.
struct HttpAnswer {
  int status = 0;
  Bytes body;
};
struct Environment {
  // Absent on a transport failure (no answer, refused address, timeout, oversize body).
  std::function<std::optional<HttpAnswer>(std::string_view url)> get;
  std::function<std::optional<Bytes>(std::string_view key)> readStored;
  std::function<void(std::string_view key, ByteView bytes)> writeStored;
};

// The newest valid file after asking the server; keeps an accepted answer's bytes exactly as
// received. Without a key nothing is asked or read.
std::optional<VersionsFile> fetch(std::string_view url, std::string_view defaultsKey,
                                  const std::optional<crypto::p256::PublicKey>& key, const Environment& environment);

inline constexpr std::chrono::milliseconds requestTimeout{10'000};

// One GET with "User-Agent: qx" and the time limit through client; the stored copy as Base64
// bytes under the key in store. Both must outlive the environment.
Environment systemEnvironment(const http::HttpClient& client, settings::SettingsStore& store,
                              std::chrono::milliseconds timeout = requestTimeout);

// fetch with the build's verifying key, the system's HTTP client and the standard settings
// store. Blocks: run it on a worker thread.
std::optional<VersionsFile> fetch(std::string_view url, std::string_view defaultsKey);

// The acceptance rule alone, for callers that fetch by other means; writes nothing.
std::optional<VersionsFile> choose(const std::optional<VersionsFile>& stored, std::optional<int> status,
                                   std::optional<ByteView> body, const crypto::p256::PublicKey& publicKey);

// True when version is below the file's minimum for platform; false whenever anything is
// missing or does not parse.
bool isOutOfDate(const std::optional<VersionsFile>& file, std::string_view platform,
                 std::optional<std::string_view> version);
// The same, false while enabled is unset.
bool isOutOfDate(bool enabled, const std::optional<VersionsFile>& file, std::string_view platform,
                 std::optional<std::string_view> version);

// fetch, then isOutOfDate with the same rules, as background work: the future holds true when
// version is out of date. The first form uses the build's key, the system's HTTP client and the
// standard settings store; the second what it is given (the environment's callables must stay
// usable until the future is ready).
std::future<bool> check(std::string url, std::string defaultsKey, std::optional<std::string> version,
                        std::string platform);
std::future<bool> check(std::string url, std::string defaultsKey, std::optional<std::string> version,
                        std::string platform, std::optional<crypto::p256::PublicKey> key, Environment environment);

}  // namespace KillSwitch
}  // namespace qx

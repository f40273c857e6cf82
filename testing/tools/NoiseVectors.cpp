// qx-noise-vectors FILE...: checks the handshake against test vectors in the Noise framework's
// JSON layout. Prints one line per entry and "N passed, N failed" (", N skipped"); exits 1 when
// any entry failed or none ran.
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/protocol/Hex.hpp"
#include "kit/security/Handshake.hpp"
#include "platform/crypto/Aead.hpp"
#include "platform/crypto/X25519.hpp"

namespace {

using nlohmann::json;
using qx::Bytes;
using qx::Handshake;

// Thrown by the helpers and by check at the first mismatch; main catches it by this type and turns
// the reason into one FAIL line.
struct Failure {
  std::string reason;
};

// A missing or null field gives empty bytes, so a vector may leave out a prologue or payload. Any
// other value must be hex text, or the entry fails.
Bytes hexField(const json& entry, const char* key) {
  if (!entry.contains(key) || entry[key].is_null()) return {};
  if (!entry[key].is_string()) throw Failure{std::string(key) + " is not text"};
  auto bytes = qx::hexData(entry[key].get<std::string>());
  if (!bytes) throw Failure{std::string(key) + " is not hex"};
  return *bytes;
}

// The psk's length is not checked here; a refusal by Handshake::make shows up in check as "psk
// refused".
Bytes onePsk(const json& entry, const char* key) {
  if (!entry.contains(key) || !entry[key].is_array() || entry[key].size() != 1 || !entry[key][0].is_string()) {
    throw Failure{std::string(key) + " must hold exactly one psk"};
  }
  auto bytes = qx::hexData(entry[key][0].get<std::string>());
  if (!bytes) throw Failure{std::string(key) + " is not hex"};
  return *bytes;
}

qx::crypto::x25519::PrivateKey ephemeral(const json& entry, const char* key) {
  Bytes raw = hexField(entry, key);
  // An absent field arrives here as empty bytes and so fails by its size.
  if (raw.size() != 32) throw Failure{std::string(key) + " is not 32 bytes"};
  std::array<std::uint8_t, 32> a{};
  std::copy(raw.begin(), raw.end(), a.begin());
  auto k = qx::crypto::x25519::PrivateKey::fromRaw(a);
  if (!k) throw Failure{std::string(key) + " is not a key"};
  return *k;
}

// The first four bytes stay zero and the counter follows with its lowest byte first: n = 258 gives
// nonce[4] = 2, nonce[5] = 1 and zeros after.
qx::crypto::Aead::Nonce transportNonce(std::uint64_t n) {
  qx::crypto::Aead::Nonce nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return nonce;
}

// Replays one vector with both roles in this process: two handshake messages, the hash, the split
// keys, then any transport messages. It returns only if every step matches.
void check(const json& entry) {
  const auto ei = ephemeral(entry, "init_ephemeral");
  const auto er = ephemeral(entry, "resp_ephemeral");
  // The callback hands out the vector's ephemeral key in place of a fresh one, since the
  // ciphertext can match byte for byte only with that key.
  auto initiator = Handshake::make(Handshake::Role::initiator, onePsk(entry, "init_psks"),
                                   hexField(entry, "init_prologue"), [&] { return ei; });
  auto responder = Handshake::make(Handshake::Role::responder, onePsk(entry, "resp_psks"),
                                   hexField(entry, "resp_prologue"), [&] { return er; });
  if (!initiator || !responder) throw Failure{"psk refused"};
  if (!entry.contains("messages") || !entry["messages"].is_array() || entry["messages"].size() < 2) {
    throw Failure{"fewer than two messages"};
  }
  const json& messages = entry["messages"];
  // Message 0 goes from initiator to responder and message 1 comes back. The order cannot change,
  // because each side's state builds on the messages before it.
  for (std::size_t i = 0; i < 2; ++i) {
    Handshake& sender = i == 0 ? *initiator : *responder;
    Handshake& receiver = i == 0 ? *responder : *initiator;
    const Bytes payload = hexField(messages[i], "payload");
    const Bytes expected = hexField(messages[i], "ciphertext");
    auto written = sender.writeMessage(payload);
    if (!written) throw Failure{"message " + std::to_string(i) + ": write failed"};
    if (*written != expected) throw Failure{"message " + std::to_string(i) + ": bytes differ"};
    auto read = receiver.readMessage(expected);
    if (!read) throw Failure{"message " + std::to_string(i) + ": read failed"};
    if (*read != payload) throw Failure{"message " + std::to_string(i) + ": payload differs"};
  }
  if (!(initiator->handshakeHash() == responder->handshakeHash())) throw Failure{"handshake hashes differ"};
  if (entry.contains("handshake_hash")) {
    const Bytes hash = hexField(entry, "handshake_hash");
    if (hash != Bytes(initiator->handshakeHash().begin(), initiator->handshakeHash().end())) {
      throw Failure{"handshake hash differs"};
    }
  }
  auto keys = initiator->splitKeys();
  auto responderKeys = responder->splitKeys();
  // Both sides must get the same pair in the same order, as the first key is used below for the
  // initiator's messages and the second for the responder's.
  if (!keys || !responderKeys || !(keys->first == responderKeys->first) || !(keys->second == responderKeys->second)) {
    throw Failure{"split keys differ"};
  }
  // Later messages alternate, the initiator first, each direction counting from 0.
  std::uint64_t counters[2] = {0, 0};
  // Messages 2 and 4 use the first key with n = 0 and 1, messages 3 and 5 the second key, again
  // with n = 0 and 1.
  for (std::size_t i = 2; i < messages.size(); ++i) {
    const bool fromInitiator = i % 2 == 0;
    const auto& key = fromInitiator ? keys->first : keys->second;
    std::uint64_t& n = counters[fromInitiator ? 0 : 1];
    const Bytes payload = hexField(messages[i], "payload");
    const Bytes expected = hexField(messages[i], "ciphertext");
    if (qx::crypto::Aead::seal(key, transportNonce(n), {}, payload) != expected) {
      throw Failure{"transport message " + std::to_string(i) + ": bytes differ"};
    }
    auto opened = qx::crypto::Aead::open(key, transportNonce(n), {}, expected);
    if (!opened || *opened != payload) throw Failure{"transport message " + std::to_string(i) + ": open failed"};
    ++n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qx-noise-vectors FILE...\n");
    return 2;
  }
  int passed = 0, failed = 0, skipped = 0;
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    // With exceptions turned off, bad JSON comes back as a discarded value, and so does a file
    // that cannot be opened.
    json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("vectors") || !doc["vectors"].is_array()) {
      std::printf("FAIL %s: not a vector file\n", argv[a]);
      ++failed;
      continue;
    }
    std::size_t index = 0;
    for (const json& entry : doc["vectors"]) {
      const std::string name = entry.is_object() && entry.contains("protocol_name") && entry["protocol_name"].is_string()
                                   ? entry["protocol_name"].get<std::string>()
                                   : std::string("(unnamed)");
      // The index also counts skipped entries, so it is the entry's place in the vectors array,
      // from 0.
      const std::string where = std::string(argv[a]) + " #" + std::to_string(index++);
      if (name != Handshake::protocolName) {
        std::printf("SKIP %s %s\n", where.c_str(), name.c_str());
        ++skipped;
        continue;
      }
      try {
        check(entry);
        std::printf("PASS %s %s\n", where.c_str(), name.c_str());
        ++passed;
      } catch (const Failure& f) {
        std::printf("FAIL %s %s: %s\n", where.c_str(), name.c_str(), f.reason.c_str());
        ++failed;
      }
    }
  }
  if (skipped > 0) {
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  } else {
    std::printf("%d passed, %d failed\n", passed, failed);
  }
  // Skipped entries do not count as a run: 0 passed and 5 skipped exits 1, while 3 passed and 5
  // skipped exits 0.
  return (failed > 0 || passed == 0) ? 1 : 0;
}

// Writes the committed seeds of the security fuzz targets, fuzz/corpus/<target>/<seed>, from the
// real encoders and the fixed keys the targets use. Usage: make_seeds_security <corpus folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/SecurityFixtures.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/security/HostIdentity.hpp"
#include "kit/security/PairedDeviceStore.hpp"
#include "kit/security/PairedMacStore.hpp"
#include "kit/security/PairingCode.hpp"
#include "kit/security/PayloadParts.hpp"
#include "kit/security/SessionAccept.hpp"

namespace {

using qx::Bytes;
using Seeds = std::vector<std::pair<std::string, Bytes>>;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Puts the parts one after another with no lengths or separators, so the reader has to know where
// each ends.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

qx::Candidate candidate(bool v6, std::uint8_t n) {
  if (v6) {
    const std::array<std::uint8_t, 16> ip{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n};
    return {qx::Candidate::Kind::ipv6, *qx::PeerAddress::make(ip, 5000)};
  }
  const std::array<std::uint8_t, 4> ip{192, 0, 2, n};
  return {qx::Candidate::Kind::lan, *qx::PeerAddress::make(ip, 5000)};
}

// flipped changes only the lowest bit of the last byte. The short seed has 47 bytes, one fewer
// than the all-zero one, so the two lie on either side of a length of 48.
Seeds handshakeResponder() {
  Bytes flipped = qx::fuzzing::genuineMessage1();
  flipped.back() ^= 1;
  return {{"genuine", qx::fuzzing::genuineMessage1()},
          {"flipped", flipped},
          {"short", Bytes(47, 1)},
          {"empty_payload_zero_key", Bytes(48, 0)}};
}

// zero_key clears bytes 0 to 31, while flipped changes byte 40, outside that range, so the two
// damage different parts. The message has to be at least 41 bytes long for this.
Seeds handshakeInitiator() {
  Bytes flipped = qx::fuzzing::genuineMessage2();
  flipped[40] ^= 1;
  Bytes zeroKey = qx::fuzzing::genuineMessage2();
  std::fill(zeroKey.begin(), zeroKey.begin() + 32, 0);
  return {{"genuine", qx::fuzzing::genuineMessage2()}, {"flipped", flipped}, {"zero_key", zeroKey},
          {"short", Bytes(47, 2)}};
}

// The first byte chooses the form. After a 1 come the type, a counter and the body in plain,
// despite the name sealed_; after a 0 comes a whole datagram, which sealForHost has already sealed
// for the raw_ packets.
Seeds channelOpen() {
  qx::PairingGrant grant;
  grant.hostID = Bytes(16, 3);
  grant.macName = "Studio";
  // The counter follows the position in this list, so a packet put in the middle changes the bytes
  // of all seeds after it; add new ones at the end.
  const std::vector<std::pair<std::string, qx::Packet>> packets = {
      {"data", qx::Packet(std::in_place_index<2>, qx::DataBody{})},
      {"ping", qx::Packet(std::in_place_index<3>, qx::Ping{5})},
      {"pong", qx::Packet(std::in_place_index<4>, qx::Pong{6})},
      {"bye", qx::Packet(std::in_place_index<5>, qx::ByeReason::ended)},
      {"state", qx::Packet(std::in_place_index<6>, qx::MacState::locked)},
      {"video", qx::Packet(std::in_place_index<7>, qx::VideoFragment{1, 0, 2, true, 99, Bytes(40, 0x77)})},
      {"control", qx::Packet(std::in_place_index<8>, qx::ControlMessage(qx::Quality::sharpText))},
      {"grant", qx::Packet(std::in_place_index<9>, grant)},
  };
  Seeds seeds;
  // The eight packets take 101 to 108. raw_replay below uses 100, so it is older than any of them.
  std::uint8_t counter = 101;
  for (const auto& [name, packet] : packets) {
    Bytes body;
    qx::Wire::encodeBody(packet, body);
    // The type on the wire is the variant index plus one: a ping sits at index 3 and goes out as
    // type 4. Reordering the variant's alternatives would change these seeds.
    const auto type = static_cast<std::uint8_t>(packet.index() + 1);
    seeds.push_back({"sealed_" + name, join({Bytes{1, type, counter}, body})});
    seeds.push_back({"raw_" + name, join({Bytes{0}, qx::fuzzing::sealForHost(type, counter, body)})});
    ++counter;
  }
  // These three don't come from the packet list. Two of them use type 4, the ping's, with a body
  // of eight zero bytes in raw_replay and nine in sealed_leftover. raw_header_only is written by
  // hand and was never sealed.
  seeds.push_back({"raw_replay", join({Bytes{0}, qx::fuzzing::sealForHost(4, 100, Bytes(8, 0))})});
  seeds.push_back({"raw_header_only", join({Bytes{0, 1, 4, 4, 3, 2, 1, 200, 0, 0, 0, 0, 0, 0, 0}})});
  seeds.push_back({"sealed_leftover", join({Bytes{1, 4, 120}, Bytes(9, 0)})});
  return seeds;
}

// Only the first seed comes from encodeParts. The other two are written by hand, as the encoder is
// given known parts and complete values.
Seeds payloadParts() {
  const std::vector<std::pair<qx::PayloadPart, Bytes>> parts = {
      {qx::PayloadPart::candidates, qx::Candidate::encode(std::vector{candidate(false, 1), candidate(true, 2)})},
      {qx::PayloadPart::resume, Bytes(32, 9)}};
  return {{"candidates_resume", qx::encodeParts(parts)},
          {"unknown_type", Bytes{7, 1, 0, 0, 3, 1, 0, 1}},
          {"past_end", Bytes{2, 9, 0, 1}}};
}

// full is the large case: a name of 64 characters, sixteen candidates from 2001:db8::0 to
// 2001:db8::f, and 120 bytes at the end. cut_name stops one byte after its 9.
Seeds sessionAccept() {
  qx::SessionAccept full{7, std::string(64, 'n'), {}, Bytes(120, 0x11)};
  for (std::uint8_t i = 0; i < 16; ++i) full.candidates.push_back(candidate(true, i));
  return {{"plain", qx::SessionAccept{1, "Mac", {}, std::nullopt}.encoded()},
          {"full", full.encoded()},
          {"mixed", qx::SessionAccept{2, "Living Room", {candidate(false, 1), candidate(true, 1)}, Bytes{1}}.encoded()},
          {"cut_name", Bytes{1, 0, 0, 0, 9, 'a'}}};
}

Seeds deviceStore() {
  const qx::PairedDeviceStore::Contents contents{
      "0123456789abcdef", {qx::PairedDevice("0a0b", "Tablet", Bytes(32, 1), qx::Date{788918400.5}, qx::Date{5})}};
  const std::vector<qx::PairedMac> macs = {qx::PairedMac("0f1e", "Studio", "00ff", Bytes(32, 2), "10.0.0.2:5000",
                                                          qx::Date{1.5}, std::nullopt)};
  // platform_style escapes the slash in the key, as Apple's JSON writers do, and has null for a
  // date; the raw string literal keeps that backslash. In bad_padding the key has three base64
  // characters and no padding sign.
  return {{"devices", contents.encodedJson()},
          {"platform_style",
           text(R"({"devices":[{"id":"a1","name":"Tablet","key":"AAEC\/w==","pairedAt":788918400,"lastSeen":null}],"macID":"0123456789abcdef"})")},
          {"macs", qx::PairedMacStore::encode(macs)},
          {"bad_padding", text(R"({"macID":"00","devices":[{"id":"a","name":"n","key":"AAE","pairedAt":1}]})")},
          {"not_json", text("{\"macID\":")}};
}

// 258 is 1 * 256 + 2, so its two low bytes differ and a swapped byte order would show. The time
// 100.9 has a fraction, so it shows whether a time is cut or rounded.
Seeds identityTicket() {
  auto identity = *qx::HostIdentity::fromSeed(Bytes(32, 0x33));
  return {{"seed", Bytes(32, 0x33)},
          {"short_seed", Bytes(31, 0x33)},
          {"ticket", identity.makeTicket(258, 1.7e9)->bytes()},
          {"ticket_past", identity.makeTicket(1, 100.9)->bytes()}};
}

// Ten bytes are 80 bits, or sixteen characters of five bits. typed spells the same secret as the s
// value of bad_escape, but in small letters, with dashes, and with the letter o for the last zero.
// bad_escape ends in half an escape, and the percent sign in link_host's address is one that a
// link has to escape.
Seeds pairingCode() {
  const std::array<std::uint8_t, 10> secret{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  return {{"link", text(qx::PairingCode(secret, "0f302ba7fce5c04c").url())},
          {"link_host", text(qx::PairingCode(secret, "0f302ba7fce5c04c", "[fe80::1%eth0]:5000").url())},
          {"typed", text("000g-40r4-0m30-e2o9\n0f302ba7fce5c04c")},
          {"bad_escape", text("QXREMOTE://PAIR?v=1&mac=ab&s=000G40R40M30E209&ip=%2")}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds_security <corpus folder>\n");
    return 2;
  }
  // The table holds functions, not seeds, so each set is built only when the loop reaches it.
  const std::vector<std::pair<std::string, Seeds (*)()>> targets = {
      {"handshake_responder", handshakeResponder}, {"handshake_initiator", handshakeInitiator},
      {"channel_open", channelOpen},               {"payload_parts", payloadParts},
      {"session_accept", sessionAccept},           {"device_store", deviceStore},
      {"identity_ticket", identityTicket},         {"pairing_code", pairingCode},
  };
  for (const auto& [target, make] : targets) {
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
    std::filesystem::create_directories(dir);
    // The loop keeps the list that make() returns alive until it ends, so the references to name
    // and bytes stay valid.
    for (const auto& [name, bytes] : make()) {
      std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  return 0;
}

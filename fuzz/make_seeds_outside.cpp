// Writes the seeds of the outside-reach fuzz targets. Usage: make_seeds_outside <corpus folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kit/outside/StunMessage.hpp"
#include "kit/outside/TurnClient.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/security/HostIdentity.hpp"
#include "kit/security/Json.hpp"
#include "platform/encoding/Base64.hpp"
#include "platform/portmap/NatPmpMessage.hpp"

namespace {
using namespace qx;
using Seeds = std::vector<std::pair<std::string, Bytes>>;
using Type = StunMessage::Type;

// The result of hexData is dereferenced unchecked, so every literal given here has to be
// well-formed hex with two digits per byte.
Bytes hex(const char* text) { return *hexData(text); }
// Copies the characters with no terminator. A literal passed here is measured up to its first NUL,
// so input holding zero bytes has to be built as Bytes instead.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Twelve bytes, the length of a STUN transaction id, and the same id as in the first three rfc5769
// packets below. Address attributes are made with this id and message() sends it, so the two have
// to stay in step: an IPv6 address is masked with the id and would decode to another one under a
// different id.
const Bytes id = hex("b7e7a701bc34d686fa87dfae");
// Port 32853 is 0x8055. The binding-success seed repeats this address by hand as the bytes 0x80,
// 0x55, 192, 0, 2, 1, so a change here has to be made there too.
const PeerAddress v4 = *PeerAddress::parse("192.0.2.1:32853");
const PeerAddress v6 = *PeerAddress::parse("[2001:db8::1]:3478");

// Encodes a message under the shared id. keyed chooses whether the encoder gets a key at all, and
// fingerprint is handed on as it is, so a seed can carry either, both or neither.
Bytes message(StunMessage::Method method, StunMessage::Class cls, std::vector<StunMessage::Attribute> attributes,
              bool keyed, bool fingerprint) {
  StunMessage m{method, cls, id, std::move(attributes)};
  // The key needs a name of its own because the optional span only points at it; the bytes have to
  // live until encode returns.
  const Bytes key = text("key");
  return m.encode(keyed ? std::optional<std::span<const std::uint8_t>>(key) : std::nullopt, fingerprint);
}

// The rfc5769 entries are fixed packets that bypass the encoder, so they stay the same when encode
// changes. The others follow whatever encode produces.
Seeds stunSeeds() {
  using M = StunMessage::Method;
  using C = StunMessage::Class;
  // Some attribute values are written as raw bytes. An error code ends in its hundreds digit and
  // the rest, so {0, 0, 4, 1} is 401, and a lifetime is a big-endian number, so {0, 0, 2, 0x58} is
  // 2 * 256 + 88 = 600 seconds.
  return {
      {"rfc5769-2.1", hex("000100582112a442b7e7a701bc34d686fa87dfae802200105354554e207465737420636c69656e74002400046e0001ff80290008932ff9b151263b36000600096576746a3a68367659202020000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004e57a3bcf")},
      {"rfc5769-2.2", hex("0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220002000080001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06be7d780280004c07d4c96")},
      {"rfc5769-2.3", hex("010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf11784c97c8292c275bfe3ed4180280004c8fb0b4c")},
      {"rfc5769-2.4", hex("000100602112a44278ad3433c6ad72c029da412e00060012e3839ee38388e383aae38383e382afe382b900000015001c662f2f3439396b39353464364f4c33346f4c394653547679363473410014000b6578616d706c652e6f72670000080014f67024656dd64a3e02b8e0712e85c9a28ca89666")},
      {"binding-request", message(M::binding, C::request, {}, false, true)},
      {"binding-success", message(M::binding, C::success,
                                  {StunMessage::xorAddressAttribute(Type::xorMappedAddress, v4, id),
                                   {0x0001, {0, 1, 0x80, 0x55, 192, 0, 2, 1}},
                                   {0x802B, {0, 1, 0x0D, 0x96, 127, 0, 0, 1}},
                                   {0x8022, text("Coturn-4.6.1 'Gorst'")}},
                                  false, true)},
      {"allocate-401", message(M::allocate, C::error,
                               {{Type::errorCode, {0, 0, 4, 1}}, {Type::nonce, text("abc")}, {Type::realm, text("qx.test")}},
                               false, true)},
      {"allocate-success-v6", message(M::allocate, C::success,
                                      {StunMessage::xorAddressAttribute(Type::xorRelayedAddress, v6, id),
                                       {Type::lifetime, {0, 0, 2, 0x58}}},
                                      true, true)},
      {"data-indication", message(M::data, C::indication,
                                  {StunMessage::xorAddressAttribute(Type::xorPeerAddress, v4, id), {Type::data, text("hello")}},
                                  false, false)},
  };
}

// Each input is one leading byte followed by a packet as it would arrive from the server.
Seeds turnSeeds() {
  using M = StunMessage::Method;
  using C = StunMessage::Class;
  // The packet is taken by value, so the leading byte goes into a copy and everything after it
  // moves up by one.
  auto as = [](std::uint8_t first, Bytes b) {
    b.insert(b.begin(), first);
    return b;
  };
  // In channel-data the length field says 5 and eight bytes follow, five of data and three of
  // padding. In channel-data-long it says 9 and only seven follow, so the frame is cut short. The
  // nonce of bind-438 is 0xFF, 0x00, which is not text.
  return {
      {"channel-data", as(0, hex("400000050102030405060708"))},
      {"channel-data-long", as(0, hex("4000000901020304050607"))},
      {"data-indication", as(0, message(M::data, C::indication,
                                        {StunMessage::xorAddressAttribute(Type::xorPeerAddress, v4, id),
                                         {Type::data, text("payload")}},
                                        false, true))},
      {"permission-error", as(1, message(M::createPermission, C::error, {{Type::errorCode, {0, 0, 4, 3}}}, false, true))},
      {"bind-success", as(3, message(M::channelBind, C::success, {}, false, false))},
      {"bind-438", as(5, message(M::channelBind, C::error,
                                 {{Type::errorCode, {0, 0, 4, 38}}, {Type::nonce, {0xFF, 0x00}}}, false, false))},
      {"refresh-401", as(7, message(M::refresh, C::error, {{Type::errorCode, {0, 0, 4, 1}}}, false, false))},
  };
}

// Three replies go through the encoder. The refused mapping starts with 2 where the other replies
// start with 0, and its last two values are 0. The last seed is a request, so the target also
// meets a packet going the wrong way.
Seeds natPmpSeeds() {
  using namespace qx::portmap;
  return {
      {"external", encode(ExternalAddressResponse{0, 1000, {203, 0, 113, 7}})},
      {"mapping", encode(MappingResponse{0, 1000, 5000, 5000, 7200})},
      {"refused", encode(MappingResponse{2, 7, 5000, 0, 0})},
      {"request", externalAddressRequest()},
  };
}

// Tables in the form of Linux's /proc/net/route, where addresses are hex in the byte order of a
// little-endian machine: 0101A8C0 reads backwards as C0 A8 01 01, which is 192.168.1.1. In
// two-defaults the route with the lower metric, 100 against 600, comes second, so taking the first
// default gives a different answer from comparing metrics.
Seeds routeSeeds() {
  // The two tabs between Mask and MTU and the space after Gateway belong to the format; splitting
  // this line at single tabs yields an empty column that the rows don't have.
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  return {
      {"one-default", text(header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n")},
      {"two-defaults", text(header + "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
                            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n")},
      {"subnet-only", text(header + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n")},
      {"header-only", text(header)},
  };
}

// The number in huge is 2 to the 63rd, one more than a signed 64-bit integer holds. The other odd
// ones swap the key order, quote the number, or put an array where an object stands.
Seeds fairUseSeeds() {
  return {
      {"record", text(R"({"bytes":1999999999,"month":"2025-03"})")},
      {"reordered", text(R"({"month":"2025-04","bytes":10})")},
      {"text-bytes", text(R"({"bytes":"5","month":"2025-03"})")},
      {"huge", text(R"({"bytes":9223372036854775808,"month":"2025-03"})")},
      {"array", text("[1,2]")},
  };
}

// The first and third strings change under compatibility normalization: U+2168 becomes the two
// letters IX and U+FB01 becomes fi. The invalid seed is spelled in bytes because it is not UTF-8:
// 0xFF never occurs there, 0xC0 0x80 is an overlong zero, and 0xE2 0x82 stops one byte before the
// end of its character.
Seeds saslSeeds() {
  return {
      {"rfc5769", text("The\u00ADM\u00AAtr\u2168")},
      {"spaces", text("a\u00A0b\u3000c\u200Bd")},
      {"ligature", text("\uFB01")},
      {"invalid", Bytes{'a', 0xFF, 0xC0, 0x80, 'b', 0xE2, 0x82}},
  };
}

// The first byte tells the kinds of frame apart: 0 for text and 1 for the two mailbox seeds, which
// are written out because they are binary.
Seeds rendezvousHostSeeds() {
  auto textFrame = [](std::string_view t) {
    Bytes b{0};
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  // 1e308 is still a finite double but far beyond any integer type, so it tests the conversion of
  // seconds. mailbox-short is mailbox without its last two bytes.
  return {
      {"challenge", textFrame(R"({"t":"challenge","nonce":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})")},
      {"challenge-empty", textFrame(R"({"nonce":"","t":"challenge"})")},
      {"ok", textFrame(R"({"t":"ok"})")},
      {"backoff", textFrame(R"({"t":"backoff","seconds":30})")},
      {"backoff-huge", textFrame(R"({"t":"backoff","seconds":1e308})")},
      {"unknown", textFrame(R"({"t":"hello"})")},
      {"mailbox", Bytes{1, 0, 0, 1, 2, 'h', 'i'}},
      {"mailbox-short", Bytes{1, 0, 0, 1, 2}},
  };
}

// These go in as bare JSON, without the leading kind byte of the host frames. busy-text has its
// number as a string.
Seeds rendezvousVisitSeeds() {
  return {
      {"offline", text(R"({"t":"offline"})")},
      {"busy", text(R"({"t":"busy","retryAfter":30})")},
      {"slow-down", text(R"({"t":"slow-down"})")},
      {"busy-text", text(R"({"retryAfter":"5","t":"busy"})")},
      {"other", text(R"({"t":"welcome"})")},
  };
}

// Three JSON answers, then plain lines with one address each. Among the lines, port 70000 is above
// the limit of 65535, and the last has a query but no host.
Seeds credentialSeeds() {
  return {
      {"answer", text(R"({"username":"u","password":"p","urls":["turn:192.0.2.3:3478?transport=udp"],"ttl":600,"renew":"00112233445566778899aabbccddeeff"})")},
      {"urls-mixed", text(R"({"username":"u","password":"p","urls":["stun:192.0.2.1","turns:h","turn:[2001:db8::1]"]})")},
      {"ttl-text", text(R"({"username":"u","password":"p","urls":["turn:h"],"ttl":"300"})")},
      {"lines", text("turn:192.0.2.2\nturn:h:70000\nturn:[::1]:443?transport=udp\nturn:?transport=udp")},
  };
}

// Where there is a newline, a second value follows the address. It is plain hex in the first seed,
// a path climbing upwards in ftp, and a text with spaces in v6.
Seeds rendezvousUrlSeeds() {
  return {
      {"https-prefix", text("https://h:8443/rv?k=v\n00112233445566778899aabbccddeeff")},
      {"loopback", text("http://127.0.0.1:8700")},
      {"plain-remote", text("http://203.0.113.1:8700/")},
      {"ftp", text("ftp://127.0.0.1/x\n../..")},
      {"v6", text("ws://[::1]:1/a/\nid with space")},
  };
}

// Records: a sender (0 STUN server, 1 TURN server, 2 stranger, 3 a tick) and, for a datagram,
// its length and bytes, as FuzzedDataProvider reads them from the end for the integers.
Seeds awayLinkSeeds() {
  // Traced for stranger-data: from the end come 3, a tick, then 2, the stranger, then 5, the
  // length, and the five bytes at the front are the datagram. In channel-data the length is 6,
  // which covers the four header bytes and "hi"; in stun-looking it is 20, a STUN header with no
  // attributes.
  return {
      {"ticks", Bytes{3, 3, 3, 3, 3, 3}},
      {"stranger-data", Bytes{'h', 'e', 'l', 'l', 'o', 5, 2, 3}},
      {"channel-data", Bytes{0x40, 0x00, 0x00, 0x02, 'h', 'i', 6, 1, 3}},
      {"stun-looking", Bytes{0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20, 0}},
  };
}

// The rules of the test rendezvous server: a rule byte, then its input. The host is the fuzz
// target's fixed identity (seed 32 × 0x42), so the auth and the tickets here are good ones.
Seeds rendezvousServerSeeds() {
  const auto host = *HostIdentity::fromSeed(Bytes(32, 0x42));
  // This text hides the namespace's transaction id of the same name for the rest of the function.
  const auto id = hexString(host.hostID());
  auto rule = [](std::uint8_t r, Bytes b) {
    b.insert(b.begin(), r);
    return b;
  };
  // The signature below is made from these 32 bytes of 7, so it only checks out against the same
  // nonce.
  const Bytes nonce(32, 7);
  const auto auth = json::dump(json::Value{{"t", "auth"},
                                           {"pub", base64Encode(host.publicKey())},
                                           {"sig", base64Encode(*host.signRendezvous(nonce))}});
  // The arguments are constants and not the clock, so the ticket does not depend on the day it is
  // made. It is used twice: in base64 inside JSON for rule 2, and as raw bytes for rule 3.
  const auto ticket = host.makeTicket(1, 1.8e9, 600)->bytes();
  const auto ticketBody = json::dump(json::Value{{"ticket", base64Encode(ticket)}});
  return {
      {"route-host", rule(0, text("/v1/host/" + id + "?k=v"))},
      {"route-visit", rule(6, text("/v1/c/" + id))},
      {"auth-good", rule(1, auth)},
      {"auth-other", rule(1, text(R"({"t":"auth","pub":"AAAA","sig":"AAAA"})"))},
      {"turn-ticket", rule(2, ticketBody)},
      {"turn-renew", rule(2, text(R"({"renew":"00112233445566778899aabbccddeeff"})"))},
      {"ticket-bytes", rule(3, ticket)},
      {"used", rule(4, text(R"({"username":"u"})"))},
      {"mailbox", rule(5, Bytes{0, 0, 1, 2, 9})},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds_outside <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // The names become folder names under the root. All seeds are built here, before the first
  // folder is made.
  const std::vector<std::pair<std::string, Seeds>> targets{
      {"stun_parse", stunSeeds()},     {"turn_receive", turnSeeds()},   {"natpmp_response", natPmpSeeds()},
      {"route_table", routeSeeds()},   {"fair_use_load", fairUseSeeds()}, {"sasl_prepared", saslSeeds()},
      {"rendezvous_host", rendezvousHostSeeds()}, {"rendezvous_visit", rendezvousVisitSeeds()},
      {"credential", credentialSeeds()},          {"rendezvous_url", rendezvousUrlSeeds()},
      {"away_link_receive", awayLinkSeeds()},
      {"rendezvous_server", rendezvousServerSeeds()},
  };
  for (const auto& [target, seeds] : targets) {
    // A folder that already exists is fine, and a failure throws. Nothing is deleted, so a seed
    // that is renamed leaves its old file behind.
    std::filesystem::create_directories(root / target);
    for (const auto& [name, bytes] : seeds) {
      // Binary mode keeps a byte of 0x0A from being turned into two on Windows.
      std::ofstream out(root / target / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  return 0;
}

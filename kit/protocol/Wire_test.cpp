/*
 * Checks the byte form of packets from both sides. Small helpers build datagrams from hex text and
 * the matching packets from values; the decode table then runs one against the other, errors
 * included. Round trips show that encoder and decoder agree, while fixed byte strings pin the
 * layout itself, which a round trip alone would not. The rest covers cuts at field limits,
 * predicted event sizes, the session id peek and the type-to-position mapping.
 */
#include "kit/protocol/Wire.hpp"

#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qx {

// GoogleTest finds this by argument-dependent lookup when a comparison fails. It has to stand in
// qx and outside the unnamed namespace, where that lookup would not reach it.
void PrintTo(const QXError& e, std::ostream* os) {
  // The list is indexed by the numeric value of e.kind, so its order must follow that enum, and a
  // new kind needs a name at the matching place.
  static const char* const names[] = {"versionMismatch", "unknownType", "truncated", "malformed", "notSealable",
                                      "replay", "authenticationFailed", "handshakeOrder", "invalidKey"};
  *os << names[static_cast<int>(e.kind)];
  // The cast prints the byte as a number; a uint8_t sent to a stream would come out as a
  // character.
  if (e.carriesByte()) *os << "(" << int(e.byte) << ")";
}

namespace {

// "01 04 ff" → bytes; spaces are ignored.
Bytes hx(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    digits += c;
    // A byte is added once two digits are gathered, so spaces can group fields freely. A single
    // digit left at the end is dropped without an error.
    if (digits.size() == 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoi(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return out;
}

// Joins the parts in order, so that a case can mix hex text, filler and lengths in one expression.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Filler for fields whose content does not matter to the case. Passing another value tells
// neighbouring fields apart, such as id and noise in the hello cases.
Bytes fill(std::size_t n, std::uint8_t v = 0xAB) { return Bytes(n, v); }

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Writes a length as two bytes, low one first: 513 becomes 01 02. The casts drop the higher bits,
// so it fits values up to 65535.
Bytes le16(std::size_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// Four words, low byte first: 1, -2, the smallest and the largest 32-bit value. Together they
// cover sign and both ends of the range, and as they all differ, swapped fields would be noticed.
const Bytes motionBytes = hx("01000000 feffffff 00000080 ffffff7f");
// The same four values as numbers. 2147483648 does not fit a 32-bit int, so the smallest value is
// written as a subtraction.
const MotionTotals motion{1, -2, -2147483647 - 1, 2147483647};

// A data packet holding one event with seq 7, the motion above and the given tag and body.
Bytes eventPacket(const Bytes& tagAndBody) {
  // In order: version 1, type 3, ack 0, sixteen zero bytes of body motion, a count of 1 and seq 7.
  // The event carries its own motion, which differs from the body's, so a mix-up of the two shows.
  return cat({hx("01 03 00000000"), fill(16, 0), hx("01 07000000"), motionBytes, tagAndBody});
}

// The packet that eventPacket's bytes should decode to. Ack, body motion, seq and event motion
// here must stay in step with the bytes there.
Packet oneEvent(InputEvent e) { return DataBody{0, MotionTotals::zero, {SequencedEvent{7, motion, std::move(e)}}}; }

// Version 1 and type 9; the caller supplies the control tag and its body.
Bytes controlPacket(const Bytes& tagAndBody) { return cat({hx("01 09"), tagAndBody}); }

// A complete fragment header of 2 + 17 bytes: frame 10, index 1 of 2, keyframe set, capture time
// 0x0102030405060708. Each byte of the time is different, so a wrong byte order cannot pass.
const Bytes videoHead = hx("01 08 0a000000 0100 0200 01 0807060504030201");

PeerAddress address(std::initializer_list<std::uint8_t> ip, std::uint16_t port) {
  Bytes b(ip);
  // The result is dereferenced without a check, so callers must pass an address that make accepts,
  // with 4 or 16 bytes as in the cases below.
  return *PeerAddress::make(b, port);
}

// Gives each field its own byte pattern: 1 to 16 in the device id, 0x40 to 0x5F in the key and
// 0x77 in the host id. Fields read from the wrong place therefore do not compare equal. The name
// is the part that varies, from none up to 64 letters.
PairingGrant grant(std::string name) {
  PairingGrant g;
  for (std::size_t i = 0; i < 16; ++i) g.deviceID[i] = static_cast<std::uint8_t>(i + 1);
  for (std::size_t i = 0; i < 32; ++i) g.key[i] = static_cast<std::uint8_t>(0x40 + i);
  g.hostID = fill(16, 0x77);
  g.macName = std::move(name);
  return g;
}

using Result = std::expected<Packet, QXError>;
// Shortens the table entries; the unexpected value converts to Result.
std::unexpected<QXError> fails(QXError e) { return std::unexpected(e); }

// One row of the decode table: the datagram, and either the packet it stands for or the error it
// must give. The label names the row when it fails.
struct DecodeCase {
  const char* label;
  Bytes bytes;
  Result want;
};

// Covers accepted packets, limits and errors. Where a datagram has two faults, the row fixes which
// one is reported: a hello with mode 2 and nothing after it is malformed, because the mode is
// judged before the next read, while a valid mode alone is truncated.
TEST(WireDecode, BytesGiveThePacketOrTheFirstError) {
  const QXError truncated = QXError::truncated();
  const QXError malformed = QXError::malformed();
  // Many rows come in pairs around a limit: noise of 47 and 513 bytes fails where 48 and 512 pass,
  // and a video payload of 1100 passes where 1101 fails. A new limit should get a row on each side
  // of it.
  const DecodeCase cases[] = {
      // Framing: version before type, type before body.
      {"empty", {}, fails(truncated)},
      {"version only", hx("01"), fails(truncated)},
      {"other version alone", hx("02"), fails(QXError::versionMismatch(2))},
      {"other version with type", hx("02 04"), fails(QXError::versionMismatch(2))},
      {"version 0", hx("00 04 01"), fails(QXError::versionMismatch(0))},
      {"type 0", hx("01 00"), fails(QXError::unknownType(0))},
      {"type 11", hx("01 0b"), fails(QXError::unknownType(11))},
      {"type 255", hx("01 ff 00"), fails(QXError::unknownType(255))},

      {"ping", hx("01 04 0100000000000000"), Packet(Ping{1})},
      {"ping cut", hx("01 04 01000000"), fails(truncated)},
      {"ping extra byte", hx("01 04 0100000000000000 00"), fails(malformed)},
      {"pong", hx("01 05 ffffffffffffffff"), Packet(Pong{~std::uint64_t{0}})},
      {"bye goingAway", hx("01 06 00"), Packet(ByeReason::goingAway)},
      {"bye ended", hx("01 06 03"), Packet(ByeReason::ended)},
      {"bye 4", hx("01 06 04"), fails(malformed)},
      {"bye missing", hx("01 06"), fails(truncated)},
      {"state keeps every bit", hx("01 07 ff"), Packet(MacState(std::uint8_t{0xFF}))},
      {"state extra byte", hx("01 07 00 00"), fails(malformed)},

      // hello: mode, id length, id, noise length, noise.
      {"hello mode 2, rest missing", hx("01 01 02"), fails(malformed)},
      {"hello mode only", hx("01 01 00"), fails(truncated)},
      {"hello 32-byte id", cat({hx("01 01 00 20"), fill(32, 1), le16(48), fill(48, 2)}),
       Packet(HelloBody{HelloBody::Mode::session, fill(32, 1), fill(48, 2)})},
      {"hello 33-byte id", cat({hx("01 01 00 21"), fill(33, 1), le16(48), fill(48, 2)}), fails(malformed)},
      {"hello 33-byte id, rest missing", hx("01 01 00 21"), fails(malformed)},
      {"hello id cut", cat({hx("01 01 00 10"), fill(15)}), fails(truncated)},
      {"hello pairing, noise 512", cat({hx("01 01 01 00"), le16(512), fill(512)}),
       Packet(HelloBody{HelloBody::Mode::pairing, {}, fill(512)})},
      {"hello noise 47", cat({hx("01 01 01 00"), le16(47), fill(47)}), fails(malformed)},
      {"hello noise 513", cat({hx("01 01 01 00"), le16(513), fill(513)}), fails(malformed)},
      {"hello noise promises one more", cat({hx("01 01 01 00"), le16(48), fill(47)}), fails(truncated)},
      {"hello noise length cut", hx("01 01 01 00 30"), fails(truncated)},
      {"hello extra byte", cat({hx("01 01 01 00"), le16(48), fill(49)}), fails(malformed)},

      {"helloReply noise 48", cat({hx("01 02"), le16(48), fill(48)}), Packet(HelloReplyBody{fill(48)})},
      {"helloReply noise 47", cat({hx("01 02"), le16(47), fill(47)}), fails(malformed)},
      {"helloReply noise 513", cat({hx("01 02"), le16(513)}), fails(malformed)},
      {"helloReply cut", cat({hx("01 02"), le16(100), fill(99)}), fails(truncated)},

      // data bodies and the events inside them.
      {"data empty", cat({hx("01 03 05000000"), motionBytes, hx("00")}), Packet(DataBody{5, motion, {}})},
      {"data motion cut", cat({hx("01 03 05000000"), fill(15, 0)}), fails(truncated)},
      {"data 65 events", cat({hx("01 03 05000000"), motionBytes, hx("41")}), fails(malformed)},
      {"data two events promised, one given", cat({hx("01 03 00000000"), fill(16, 0), hx("02 07000000"),
                                                   motionBytes, hx("08 01")}),
       fails(truncated)},
      {"button", eventPacket(hx("01 02 01")), oneEvent(ButtonEvent{MouseButton::middle, true})},
      {"button 3", eventPacket(hx("01 03 01")), fails(malformed)},
      {"button down 2", eventPacket(hx("01 00 02")), fails(malformed)},
      {"button 3, down missing", eventPacket(hx("01 03")), fails(malformed)},
      {"button down missing", eventPacket(hx("01 00")), fails(truncated)},
      {"click", eventPacket(hx("02 01 02")), oneEvent(ClickEvent{MouseButton::right, 2})},
      {"click 0 times", eventPacket(hx("02 00 00")), oneEvent(ClickEvent{MouseButton::left, 0})},
      {"click button 3", eventPacket(hx("02 03 01")), fails(malformed)},
      {"key f12 with all modifiers", eventPacket(hx("03 1900 1f")),
       oneEvent(KeyEvent{SpecialKey::f12, Modifiers(std::uint8_t{31})})},
      {"key 26", eventPacket(hx("03 1a00")), fails(malformed)},
      {"key modifiers 32", eventPacket(hx("03 0000 20")), fails(malformed)},
      {"key modifiers missing", eventPacket(hx("03 0000")), fails(truncated)},
      {"shortcut", eventPacket(hx("04 01 63 08")), oneEvent(ShortcutEvent{"c", Modifiers::command})},
      {"shortcut of a combining sequence", eventPacket(cat({hx("04 03"), str("e\xCC\x81"), hx("00")})),
       oneEvent(ShortcutEvent{"e\xCC\x81", {}})},
      {"shortcut empty", eventPacket(hx("04 00 00")), fails(malformed)},
      {"shortcut 17 bytes", eventPacket(cat({hx("04 11"), fill(17, 'a'), hx("00")})), fails(malformed)},
      {"shortcut two characters", eventPacket(hx("04 02 6162 00")), fails(malformed)},
      {"shortcut not UTF-8", eventPacket(hx("04 01 ff 00")), fails(malformed)},
      {"shortcut cut", eventPacket(hx("04 02 61")), fails(truncated)},
      {"shortcut modifiers 32", eventPacket(hx("04 01 61 20")), fails(malformed)},
      {"text", eventPacket(cat({hx("05 0500"), str("hello")})), oneEvent(TextEvent{"hello"})},
      {"text empty", eventPacket(hx("05 0000")), oneEvent(TextEvent{""})},
      {"text 1024", eventPacket(cat({hx("05"), le16(1024), fill(1024, 'x')})),
       oneEvent(TextEvent{std::string(1024, 'x')})},
      {"text claims 1025", eventPacket(cat({hx("05"), le16(1025), fill(1025, 'x')})), fails(malformed)},
      {"text overlong encoding", eventPacket(hx("05 0200 c0af")), fails(malformed)},
      {"text surrogate", eventPacket(hx("05 0300 eda080")), fails(malformed)},
      {"text cut", eventPacket(hx("05 0300 6161")), fails(truncated)},
      {"media", eventPacket(hx("06 05")), oneEvent(MediaEvent{MediaKey::mute})},
      {"media 6", eventPacket(hx("06 06")), fails(malformed)},
      {"gesture", eventPacket(hx("07 06")), oneEvent(GestureEvent{Gesture::showDesktop})},
      {"gesture 7", eventPacket(hx("07 07")), fails(malformed)},
      {"scrollPhase", eventPacket(hx("08 00")), oneEvent(ScrollPhaseEvent{false})},
      {"scrollPhase 2", eventPacket(hx("08 02")), fails(malformed)},
      {"pointerAt", eventPacket(hx("09 0000 ffff")), oneEvent(PointerAtEvent{0, 65535})},
      {"pointerAt cut", eventPacket(hx("09 0000 ff")), fails(truncated)},
      {"hidKey", eventPacket(hx("0a e100 01")), oneEvent(HidKeyEvent{0xE1, true})},
      {"hidKey down 2", eventPacket(hx("0a e100 02")), fails(malformed)},
      {"event tag 0", eventPacket(hx("00")), fails(malformed)},
      {"event tag 11", eventPacket(hx("0b 00")), fails(malformed)},
      {"event tag missing", eventPacket({}), fails(truncated)},
      {"event extra byte", eventPacket(hx("08 01 00")), fails(malformed)},

      // video fragments.
      {"video", cat({videoHead, hx("aabbcc")}),
       Packet(VideoFragment{10, 1, 2, true, 0x0102030405060708, hx("aabbcc")})},
      {"video last of 4096, empty", hx("01 08 ffffffff ff0f 0010 00 0000000000000000"),
       Packet(VideoFragment{0xFFFFFFFF, 4095, 4096, false, 0, {}})},
      {"video keyframe 2, capture time missing", hx("01 08 0a000000 0000 0100 02"), fails(malformed)},
      {"video capture time missing", hx("01 08 0a000000 0000 0100 01 0807"), fails(truncated)},
      {"video count 0", hx("01 08 0a000000 0000 0000 00 0000000000000000"), fails(malformed)},
      {"video count 4097", hx("01 08 0a000000 0000 0110 00 0000000000000000"), fails(malformed)},
      {"video index equals count", hx("01 08 0a000000 0200 0200 00 0000000000000000"), fails(malformed)},
      {"video payload 1101", cat({videoHead, fill(1101)}), fails(malformed)},
      {"video payload 1100", cat({videoHead, fill(1100)}),
       Packet(VideoFragment{10, 1, 2, true, 0x0102030405060708, fill(1100)})},

      // control messages.
      {"keyframeRequest", controlPacket(hx("01")), Packet(ControlMessage(KeyframeRequest{}))},
      {"clipRequest", controlPacket(hx("09")), Packet(ControlMessage(ClipRequest{}))},
      {"clipRequest extra byte", controlPacket(hx("09 00")), fails(malformed)},
      {"control tag missing", controlPacket({}), fails(truncated)},
      {"control tag 0", controlPacket(hx("00")), fails(malformed)},
      {"control tag 12", controlPacket(hx("0c")), fails(malformed)},
      {"report", controlPacket(hx("02 01000000 02000000 0300")),
       Packet(ControlMessage(ReceiverReport{1, 2, 3}))},
      {"report cut", controlPacket(hx("02 01000000 02000000 03")), fails(truncated)},
      {"nack", controlPacket(hx("03 09000000 0300 0100 0500 ffff")),
       Packet(ControlMessage(Nack{9, {1, 5, 0xFFFF}}))},
      {"nack of nothing", controlPacket(hx("03 09000000 0000")), Packet(ControlMessage(Nack{9, {}}))},
      {"nack claims 257", controlPacket(cat({hx("03 09000000"), le16(257), fill(514)})), fails(malformed)},
      {"nack claims 3, carries 5 bytes", controlPacket(hx("03 09000000 0300 0100 0200 03")), fails(truncated)},
      {"quality", controlPacket(hx("04 02")), Packet(ControlMessage(Quality::sharpText))},
      {"quality 3", controlPacket(hx("04 03")), fails(malformed)},
      {"selectDisplay", controlPacket(hx("05 02000000")), Packet(ControlMessage(SelectDisplay{2}))},
      {"displays", controlPacket(cat({hx("06 02000000 00 01 02"), hx("01000000 8007 3804 0400"), str("Main"),
                                      hx("02000000 0005 2003 0000")})),
       Packet(ControlMessage(
           Displays{2, {{1, "Main", 1920, 1080}, {2, "", 1280, 800}}, Quality::fluid, true}))},
      {"displays quality 3", controlPacket(hx("06 02000000 03 01 00")), fails(malformed)},
      {"displays sharpText 2", controlPacket(hx("06 02000000 00 02 00")), fails(malformed)},
      {"displays 9", controlPacket(hx("06 02000000 00 00 09")), fails(malformed)},
      {"displays 2 promised, 1 given", controlPacket(hx("06 02000000 00 00 02 01000000 0000 0000 0000")),
       fails(truncated)},
      {"display name 65 bytes", controlPacket(cat({hx("06 02000000 00 00 01 01000000 0000 0000"), le16(65),
                                                   fill(65, 'a')})),
       fails(malformed)},
      {"display name cut", controlPacket(cat({hx("06 02000000 00 00 01 01000000 0000 0000 0a00"),
                                              fill(5, 'a')})),
       fails(truncated)},
      {"display name not UTF-8", controlPacket(hx("06 02000000 00 00 01 01000000 0000 0000 0100 80")),
       fails(malformed)},
      {"clip", controlPacket(hx("07 05000000 0100 0200 616263")),
       Packet(ControlMessage(ClipPiece{5, 1, 2, str("abc")}))},
      {"clip empty piece", controlPacket(hx("07 05000000 0000 0100")),
       Packet(ControlMessage(ClipPiece{5, 0, 1, {}}))},
      {"clip count 0", controlPacket(hx("07 05000000 0000 0000")), fails(malformed)},
      {"clip index equals count", controlPacket(hx("07 05000000 0100 0100")), fails(malformed)},
      {"clip 1001 bytes", controlPacket(cat({hx("07 05000000 0000 0100"), fill(1001)})), fails(malformed)},
      {"clip 1000 bytes", controlPacket(cat({hx("07 05000000 0000 0100"), fill(1000)})),
       Packet(ControlMessage(ClipPiece{5, 0, 1, fill(1000)}))},
      {"clipAck", controlPacket(hx("08 05000000")), Packet(ControlMessage(ClipAck{5}))},
      {"relayAddress IPv4, port little-endian", controlPacket(hx("0a 04 c0000201 50c3")),
       Packet(ControlMessage(address({192, 0, 2, 1}, 50000)))},
      {"relayAddress mapped becomes IPv4", controlPacket(hx("0a 10 00000000000000000000ffff c0000201 50c3")),
       Packet(ControlMessage(address({192, 0, 2, 1}, 50000)))},
      {"relayAddress IPv6", controlPacket(hx("0a 10 20010db8000000000000000000000001 bb01")),
       Packet(ControlMessage(address({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 443)))},
      {"relayAddress 5 bytes", controlPacket(hx("0a 05 c000020101 50c3")), fails(malformed)},
      {"relayAddress 0 bytes", controlPacket(hx("0a 00 50c3")), fails(malformed)},
      {"relayAddress cut", controlPacket(hx("0a 04 c00002")), fails(truncated)},
      {"relayAddress port missing", controlPacket(hx("0a 04 c0000201 50")), fails(truncated)},
      {"resume", controlPacket(cat({hx("0b"), fill(32, 9)})), Packet(ControlMessage(Resume{fill(32, 9)}))},
      {"resume 31 bytes", controlPacket(cat({hx("0b"), fill(31, 9)})), fails(truncated)},
      {"resume 33 bytes", controlPacket(cat({hx("0b"), fill(33, 9)})), fails(malformed)},

      // grants.
      {"grant 64 bytes, no name", cat({hx("01 0a"), grant("").encoded()}), Packet(grant(""))},
      {"grant with name", cat({hx("01 0a"), grant("Desk").encoded()}), Packet(grant("Desk"))},
      {"grant 128 bytes", cat({hx("01 0a"), grant(std::string(64, 'n')).encoded()}),
       Packet(grant(std::string(64, 'n')))},
      {"grant 63 bytes", cat({hx("01 0a"), fill(63)}), fails(malformed)},
      {"grant 129 bytes", cat({hx("01 0a"), fill(64), fill(65, 'n')}), fails(malformed)},
  };
  for (const auto& c : cases) {
    // Compares the whole result, so a wrong kind of error fails the row just as a wrong packet
    // does. EXPECT lets the remaining rows run after a failure.
    EXPECT_EQ(Wire::decode(c.bytes), c.want) << c.label;
  }
}

// decodeBody does not refuse spare bytes itself; that check belongs to decode. The test holds it
// to reading exactly its own body and leaving the position right behind it.
TEST(WireDecode, BodyDecoderLeavesLeftoversToItsCaller) {
  const Bytes body = hx("0100000000000000 ee");
  WireReader r(body);
  // Position 3 is Ping, type byte 4. It takes 8 of the 9 bytes and leaves ee unread.
  EXPECT_EQ(Wire::decodeBody(3, r), Result(Packet(Ping{1})));
  EXPECT_EQ(r.position(), 8u);
  EXPECT_EQ(r.remaining(), 1u);

  WireReader cut(hx("0100"));
  EXPECT_EQ(Wire::decodeBody(3, cut), Result(fails(QXError::truncated())));
}

// Mixes failing and working reads on seven bytes. Each value read after a failure is right only if
// the failed read did not move the position.
TEST(WireReaderTest, FailedTakeLeavesThePosition) {
  const Bytes bytes = hx("01 0203 04050607");
  WireReader r(bytes);
  EXPECT_EQ(r.readU8(), 1);
  // One byte is already used and six remain, so asking for seven is one too many.
  auto tooMany = r.take(7);
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_EQ(tooMany.error(), QXError::truncated());
  EXPECT_EQ(r.position(), 1u);
  // Bytes 02 03 give 0x0302, which shows both that the position is still 1 and that the low byte
  // comes first.
  EXPECT_EQ(r.readU16(), 0x0302);
  // Four bytes are left and eight are wanted. This failure comes from the typed read, which makes
  // its own length check and does not go through take.
  auto wide = r.readU64();
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error(), QXError::truncated());
  EXPECT_EQ(r.readU32(), 0x07060504u);
  EXPECT_TRUE(r.atEnd());
  // Taking nothing at the very end is not an error: zero bytes are always available.
  EXPECT_EQ(r.take(0)->size(), 0u);
}

// Encodes and decodes one or more samples of each packet kind, control message and event, and
// expects the same value back. The samples stay within the encoder limits, because a value that
// gets cut would not compare equal.
TEST(WireRoundTrip, EveryPacketControlAndEventCase) {
  // Several samples sit right at a limit: 512 bytes of noise, 1100 of payload, 256 nack indices, 8
  // displays and 1000 clip bytes. The flag is two scalars and 8 bytes, yet counts as one
  // character, so the decoder takes it as a shortcut.
  const Packet packets[] = {
      HelloBody{HelloBody::Mode::session, fill(16, 3), fill(48, 4)},
      HelloBody{HelloBody::Mode::pairing, {}, fill(512, 5)},
      HelloReplyBody{fill(96, 6)},
      DataBody{},
      DataBody{4294967295u, motion,
               {
                   {1, motion, ButtonEvent{MouseButton::right, true}},
                   {2, MotionTotals::zero, ClickEvent{MouseButton::middle, 3}},
                   {3, motion, KeyEvent{SpecialKey::deleteKey, Modifiers{Modifiers::command, Modifiers::shift}}},
                   {4, motion, ShortcutEvent{"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", Modifiers::function}},  // a flag
                   {5, motion, TextEvent{"h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C"}},
                   {6, motion, MediaEvent{MediaKey::brightnessUp}},
                   {7, motion, GestureEvent{Gesture::zoomOut}},
                   {8, motion, ScrollPhaseEvent{true}},
                   {9, motion, PointerAtEvent{65535, 1}},
                   {0xFFFFFFFF, motion, HidKeyEvent{0x04, false}},
               }},
      Ping{0},
      Pong{0x8000000000000001},
      ByeReason::denied,
      MacState{MacState::paused, MacState::locked},
      VideoFragment{0, 0, 1, false, 0, {}},
      VideoFragment{7, 3, 4096, true, 99, fill(1100, 1)},
      ControlMessage(ReceiverReport{0xFFFFFFFF, 0, 65535}),
      ControlMessage(Nack{3, std::vector<std::uint16_t>(256, 7)}),
      ControlMessage(Quality::balanced),
      ControlMessage(SelectDisplay{0xFFFFFFFF}),
      ControlMessage(Displays{1, std::vector<DisplayInfo>(8, DisplayInfo{1, "Caf\xC3\xA9", 65535, 0}),
                              Quality::sharpText, false}),
      ControlMessage(ClipPiece{1, 0, 1, fill(1000)}),
      ControlMessage(ClipAck{8}),
      ControlMessage(address({10, 0, 0, 1}, 0)),
      ControlMessage(address({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 65535)),
      ControlMessage(Resume{fill(32, 0xCC)}),
      ControlMessage(KeyframeRequest{}),
      ControlMessage(ClipRequest{}),
      grant("Studio \xE2\x80\x94 Mac"),
  };
  // Collects the variant positions that the samples reach, so that the counts at the end can
  // reveal a missing case.
  std::set<std::size_t> kinds, controls, events;
  for (const Packet& p : packets) {
    kinds.insert(p.index());
    if (const auto* m = std::get_if<ControlMessage>(&p)) controls.insert(m->index());
    if (const auto* d = std::get_if<DataBody>(&p)) {
      for (const auto& e : d->events) events.insert(e.event.index());
    }
    const Bytes bytes = Wire::encode(p);
    EXPECT_EQ(bytes[0], 1);
    // Ties the type byte to the position in Packet, the rule that decodeBody depends on.
    EXPECT_EQ(bytes[1], p.index() + 1);
    EXPECT_EQ(Wire::decode(bytes), Result(p)) << "kind " << p.index();
  }
  // The table must keep covering every case as cases are added.
  EXPECT_EQ(kinds.size(), std::variant_size_v<Packet>);
  // Control messages and events are variants inside a packet, so covering each packet kind does
  // not prove that each of these was tried. They are counted on their own.
  EXPECT_EQ(controls.size(), std::variant_size_v<ControlMessage>);
  EXPECT_EQ(events.size(), std::variant_size_v<InputEvent>);
}

// Compares with bytes written out by hand. If encoder and decoder changed in the same way, the
// round trip would still pass, but peers using the old layout could no longer read the packets.
TEST(WireEncode, FixedBytes) {
  EXPECT_EQ(Wire::encode(Ping{1}), hx("01 04 0100000000000000"));
  EXPECT_EQ(Wire::encode(ByeReason::goingAway), hx("01 06 00"));
  EXPECT_EQ(Wire::encode(MacState(std::uint8_t{0x35})), hx("01 07 35"));
  EXPECT_EQ(Wire::encode(ControlMessage(KeyframeRequest{})), hx("01 09 01"));
  EXPECT_EQ(Wire::encode(ControlMessage(ClipRequest{})), hx("01 09 09"));
  // An empty data packet is two leading bytes plus 4 for ack, 16 for motion and 1 for the count.
  EXPECT_EQ(Wire::encode(DataBody{}).size(), 2 + 21u);

  Bytes click;
  Wire::encodeEvent({7, motion, ClickEvent{MouseButton::right, 2}}, click);
  // Four bytes of seq, sixteen of motion, then tag 2, button 1 and count 2. There is no version or
  // type byte, as encodeEvent writes the event alone.
  EXPECT_EQ(click, cat({hx("07000000"), motionBytes, hx("02 01 02")}));

  Bytes key;
  Wire::encodeEvent({1, MotionTotals::zero, KeyEvent{SpecialKey::tab, Modifiers(std::uint8_t{0xE1})}}, key);
  // Modifiers 0xE1 keep only their low five bits and go out as 01. The key takes two bytes, 01 00.
  EXPECT_EQ(key, cat({hx("01000000"), fill(16, 0), hx("03 0100 01")}));

  EXPECT_EQ(Wire::encode(ControlMessage(address({192, 0, 2, 1}, 50000))), hx("01 09 0a 04 c0000201 50c3"));
  EXPECT_EQ(Wire::encode(VideoFragment{10, 1, 2, true, 0x0102030405060708, hx("aabbcc")}),
            cat({videoHead, hx("aabbcc")}));
  // 2 + 17 + 1100 = 1119 bytes, the largest video packet the encoder writes.
  EXPECT_EQ(Wire::encode(VideoFragment{1, 0, 1, false, 0, fill(1100)}).size(), 1119u);
}

// Decodes bytes that must hold a data body and returns its events.
std::vector<SequencedEvent> eventsOf(const Bytes& bytes) {
  auto p = Wire::decode(bytes);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and an empty list returned. Callers then stop at their own size check before they index into
  // it.
  EXPECT_TRUE(p.has_value());
  if (!p) return {};
  return std::get<DataBody>(*p).events;
}

// Goes one or more past each limit and looks at what arrives. Nearly all of these packets are
// decoded again, which shows that the shortened form is one the decoder takes.
TEST(WireEncode, CutsOverLongValuesToTheirLimits) {
  // Device id: written up to 255 bytes even though a decoder takes only 32.
  const Bytes id33 = Wire::encode(HelloBody{HelloBody::Mode::session, fill(33), fill(48)});
  // Byte 3 is the id length, after version, type and mode.
  EXPECT_EQ(id33[3], 33);
  // Four leading bytes, the 33-byte id, two bytes of noise length and 48 of noise.
  EXPECT_EQ(id33.size(), 4 + 33 + 2 + 48u);
  EXPECT_EQ(Wire::decode(id33), Result(fails(QXError::malformed())));
  // 300 does not fit the one-byte length. A plain cast would give 44, so 255 shows that the value
  // was limited first.
  EXPECT_EQ(Wire::encode(HelloBody{HelloBody::Mode::session, fill(300), fill(48)})[3], 255);
  const Bytes longNoise = Wire::encode(HelloReplyBody{fill(70000)});
  // Two leading bytes, the 16-bit length and the 65535 bytes it can describe. The next two checks
  // read that length as FF FF.
  EXPECT_EQ(longNoise.size(), 2 + 2 + 65535u);
  EXPECT_EQ(longNoise[2], 0xFF);
  EXPECT_EQ(longNoise[3], 0xFF);

  // 65 events: the first 64 travel.
  DataBody many;
  // seq counts from 1, so a last seq of 64 proves that the end of the list was dropped and not its
  // start.
  for (std::uint32_t i = 1; i <= 65; ++i) many.events.push_back({i, MotionTotals::zero, MediaEvent{}});
  auto sent = eventsOf(Wire::encode(many));
  ASSERT_EQ(sent.size(), 64u);
  EXPECT_EQ(sent.back().seq, 64u);

  // 1025 letters: the first 1024.
  auto text = eventsOf(Wire::encode(DataBody{0, {}, {{1, {}, TextEvent{std::string(1025, 'q')}}}}));
  // Stops the test if the event is missing, since text[0] is used next.
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(std::get<TextEvent>(text[0].event).text, std::string(1024, 'q'));
  // A cut never splits a character: 1023 letters and a 2-byte letter keep only the letters.
  auto accented = eventsOf(Wire::encode(DataBody{0, {}, {{1, {}, TextEvent{std::string(1023, 'q') + "\xC3\xA9"}}}}));
  ASSERT_EQ(accented.size(), 1u);
  // 1023 + 2 = 1025 bytes is one over the limit. Cutting at 1024 would leave half of the two-byte
  // letter, so the cut moves back to 1023.
  EXPECT_EQ(std::get<TextEvent>(accented[0].event).text, std::string(1023, 'q'));

  // A family emoji of 25 bytes travels as its first scalar.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
  auto shortcut = eventsOf(Wire::encode(DataBody{0, {}, {{1, {}, ShortcutEvent{family, Modifiers::command}}}}));
  ASSERT_EQ(shortcut.size(), 1u);
  // Four emoji of 4 bytes and three joiners of 3 bytes make 25, more than the 16 allowed. The
  // first byte, F0, announces 4 bytes, and those are sent; the modifiers are kept.
  EXPECT_EQ(std::get<ShortcutEvent>(shortcut[0].event), (ShortcutEvent{"\xF0\x9F\x91\xA8", Modifiers::command}));

  // 300 nack indices: the first 256.
  std::vector<std::uint16_t> indices(300);
  // Each entry equals its own position, so the comparison below shows which 256 entries were kept,
  // not just how many.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint16_t>(i);
  auto nack = Wire::decode(Wire::encode(ControlMessage(Nack{1, indices})));
  // Must stop here on failure, as the next line dereferences the result.
  ASSERT_TRUE(nack.has_value());
  EXPECT_EQ(std::get<Nack>(std::get<ControlMessage>(*nack)).missing,
            std::vector<std::uint16_t>(indices.begin(), indices.begin() + 256));

  // A 70-byte display name ends at the last whole character within 64 bytes; 9 displays send 8.
  const std::string name70 = std::string(62, 'a') + "\xF0\x9F\x96\xA5" + "bbbb";
  auto displays = Wire::decode(Wire::encode(
      ControlMessage(Displays{1, std::vector<DisplayInfo>(9, DisplayInfo{1, name70, 10, 10}), Quality::fluid, false})));
  ASSERT_TRUE(displays.has_value());
  const auto& all = std::get<Displays>(std::get<ControlMessage>(*displays)).all;
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0].name, std::string(62, 'a'));

  // Clipboard piece and video payload.
  auto clip = Wire::decode(Wire::encode(ControlMessage(ClipPiece{1, 0, 1, fill(1001)})));
  ASSERT_TRUE(clip.has_value());
  // The size alone is enough here, as all filler bytes are the same.
  EXPECT_EQ(std::get<ClipPiece>(std::get<ControlMessage>(*clip)).bytes.size(), 1000u);
  auto video = Wire::decode(Wire::encode(VideoFragment{1, 0, 1, false, 0, fill(1101)}));
  ASSERT_TRUE(video.has_value());
  // The same cut is made on the payload, while the decoder would refuse 1101 bytes.
  EXPECT_EQ(std::get<VideoFragment>(*video).payload.size(), 1100u);
}

// encodedSize works out a number without writing, so it can drift from the encoder when an event
// changes. Each row is checked against both a fixed size and the real output.
TEST(WireEncode, EncodedSizeMatchesTheEncoding) {
  // Three emoji and two joiners, 3 * 4 + 2 * 3 = 18 bytes: just over the shortcut limit. Its row
  // expects 21 + 1 + 4 + 1 = 27, with only the first scalar counted.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA6";
  struct Case {
    InputEvent event;
    std::size_t size;
  } cases[] = {
      {ButtonEvent{}, 23},
      {ClickEvent{}, 23},
      {KeyEvent{}, 24},
      {ShortcutEvent{"a", {}}, 24},
      {ShortcutEvent{"e\xCC\x81", {}}, 26},
      {ShortcutEvent{family, {}}, 27},
      {TextEvent{""}, 23},
      {TextEvent{"h\xC3\xA9llo"}, 29},
      {TextEvent{std::string(1025, 'x')}, 23 + 1024},
      {TextEvent{std::string(1022, 'x') + "\xE2\x82\xAC"}, 23 + 1022},
      {MediaEvent{}, 22},
      {GestureEvent{}, 22},
      {ScrollPhaseEvent{}, 22},
      {PointerAtEvent{}, 25},
      {HidKeyEvent{}, 24},
  };
  // The rows include text that is cut. 1022 letters and a 3-byte sign make 1025 bytes, so the sign
  // is dropped and 23 + 1022 remain, where 23 is the event header plus the text length.
  for (const auto& c : cases) {
    const SequencedEvent e{1, motion, c.event};
    Bytes out = hx("ff");  // appends after what is already there
    Wire::encodeEvent(e, out);
    EXPECT_EQ(Wire::encodedSize(e), c.size) << name(c.event);
    // Subtracts the one byte that was in the buffer beforehand.
    EXPECT_EQ(out.size() - 1, c.size) << name(c.event);
  }
}

// The id is bytes 2 to 5, low byte first. Six bytes plus 8 of filler make 14, the shortest length
// that gives an id; with 7 of filler it is 13 and gives none. Types 1, 2 and 11 lie just outside
// the accepted range of 3 to 10, and the two accepted rows use its ends.
TEST(WireSessionID, PeeksBytesTwoToFive) {
  struct Case {
    Bytes datagram;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {cat({hx("01 03 2a000000"), fill(8)}), 42},
      {cat({hx("07 0a 78563412"), fill(8)}), 0x12345678},  // byte 0 is not examined
      {cat({hx("01 03 2a000000"), fill(7)}), std::nullopt},
      {cat({hx("01 01 2a000000"), fill(8)}), std::nullopt},
      {cat({hx("01 02 2a000000"), fill(8)}), std::nullopt},
      {cat({hx("01 0b 2a000000"), fill(8)}), std::nullopt},
      {{}, std::nullopt},
  };
  // Comparing optionals checks presence and value together, so a missing id cannot pass as 0.
  for (const auto& c : cases) EXPECT_EQ(Wire::sessionID(c.datagram), c.id);
}

// Types 1 and 10 are the ends of the valid range and map to 0 and 9. The values outside it, 0, 11
// and 255, give 10, which is no position in Packet.
TEST(WireKind, TypeBytesToCasePositions) {
  struct Case {
    std::uint8_t type;
    std::uint8_t kind;
  } cases[] = {{0, 10}, {1, 0}, {3, 2}, {10, 9}, {11, 10}, {255, 10}};
  // The cast makes a failing type print as a number and not as a character.
  for (const auto& c : cases) EXPECT_EQ(Wire::kind(c.type), c.kind) << int(c.type);
}

}  // namespace
}  // namespace qx

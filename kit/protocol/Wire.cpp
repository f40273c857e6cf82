/*
 * Turns packets into datagram bytes and back. encode writes a version byte, the variant position
 * plus one and then the body; decode walks the same layout through one WireReader, whose position
 * each nested decoder advances. Encoders and decoders form pairs that must agree on tags and field
 * order, and encodedSize must follow encodeEventBody. Encoders shorten over-long values quietly
 * where decoders refuse them, and QX_READ passes a failed read straight up the call chain.
 */
#include "kit/protocol/Wire.hpp"

#include <algorithm>
#include <cassert>
#include <string_view>
#include <utility>

#include "kit/protocol/Text.hpp"

// Propagates a failed read; the decoders never throw.
#define QX_READ(var, expr)                                            \
  auto var##Read = (expr);                                            \
  if (!var##Read) return std::unexpected(var##Read.error());          \
  auto var = std::move(*var##Read)

namespace qx {

namespace {

template <class T>
void putLE(Bytes& out, T v) {
  // The lowest byte goes first, whatever the machine's own byte order: the 16-bit value 0x0102 is
  // written as 02 01.
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::unexpected<QXError> malformed() { return std::unexpected(QXError::malformed()); }

// chars and bytesOf only change the view's type. Nothing is copied, so the result lives no longer
// than the bytes behind it.
std::string_view chars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
ByteView bytesOf(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

void putBytes(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

std::expected<bool, QXError> readBool(WireReader& r) {
  QX_READ(b, r.readU8());
  // Bytes 2 to 255 are refused rather than read as true, so each flag has one wire form.
  if (b > 1) return malformed();
  return b == 1;
}

std::expected<MotionTotals, QXError> readMotion(WireReader& r) {
  QX_READ(x, r.readU32());
  QX_READ(y, r.readU32());
  QX_READ(sx, r.readU32());
  QX_READ(sy, r.readU32());
  // The totals travel as unsigned words and the casts bring the sign back: fe ff ff ff reads as
  // 0xFFFFFFFE and becomes -2. putMotion does the reverse.
  return MotionTotals{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(sx),
                      static_cast<std::int32_t>(sy)};
}

// Length of the UTF-8 sequence a lead byte starts (1 for anything that is not a lead byte).
std::size_t scalarLength(std::uint8_t lead) {
  // The tests run from the largest bound down because a lead byte of 0xF0 also passes the two
  // lower bounds. 0xE2 fails the first, passes the second and gives 3.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The shortcut character as it travels: whole within 16 bytes, else its first scalar.
std::string_view shortcutBytes(const std::string& c) {
  if (c.size() <= Wire::maxShortcutBytes) return c;
  // The string has more than 16 bytes here, so c[0] exists. A lead byte of F0 keeps 4 bytes, and
  // the rest of the sequence is dropped.
  return std::string_view(c).substr(0, std::min(c.size(), scalarLength(static_cast<std::uint8_t>(c[0]))));
}

// Text as it travels: whole within the limit (no character walk needed), else cut at a
// character boundary.
std::string cutText(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return utf8Prefix(text, limit);
}

std::size_t textWireSize(const std::string& text) {
  // This must make the same choice as cutText does for a TextEvent, or encodedSize would differ
  // from the bytes written. It measures short text without copying it.
  return text.size() <= Wire::maxTextBytes ? text.size() : utf8Prefix(text, Wire::maxTextBytes).size();
}

// Keeps the low five bits, since readModifiers refuses anything above 31: 0xE1 is sent as 0x01.
std::uint8_t modifierByte(Modifiers m) { return static_cast<std::uint8_t>(m.rawValue & 31); }

template <class E>
std::expected<E, QXError> readEnum8(WireReader& r) {
  // A missing byte ends here as truncated; a byte that fromRaw does not accept ends below as
  // malformed.
  QX_READ(raw, r.readU8());
  auto e = fromRaw<E>(raw);
  if (!e) return malformed();
  return *e;
}

std::expected<Modifiers, QXError> readModifiers(WireReader& r) {
  QX_READ(raw, r.readU8());
  if (raw > 31) return malformed();
  return Modifiers(raw);
}

// The tag is the event's variant position plus one, as encodeEvent writes it. Each case reads its
// fields in the order encodeEventBody writes them, so a change to one needs the same change in the
// other.
std::expected<InputEvent, QXError> decodeEventBody(std::uint8_t tag, WireReader& r) {
  // The braces around the cases are needed because QX_READ declares variables, and a jump to a
  // later label may not skip their initialization.
  switch (tag) {
    case 1: {
      QX_READ(button, readEnum8<MouseButton>(r));
      QX_READ(down, readBool(r));
      return ButtonEvent{button, down};
    }
    case 2: {
      QX_READ(button, readEnum8<MouseButton>(r));
      QX_READ(count, r.readU8());
      return ClickEvent{button, count};
    }
    case 3: {
      QX_READ(raw, r.readU16());
      auto key = fromRaw<SpecialKey>(raw);
      // The key is judged before the modifiers are read, so an unknown key with nothing after it
      // is malformed and not truncated.
      if (!key) return malformed();
      QX_READ(mods, readModifiers(r));
      return KeyEvent{*key, mods};
    }
    case 4: {
      QX_READ(n, r.readU8());
      // The length is checked before the bytes are taken. A claim of 17 is therefore malformed
      // even when fewer bytes follow.
      if (n == 0 || n > Wire::maxShortcutBytes) return malformed();
      QX_READ(bytes, r.take(n));
      std::string_view c = chars(bytes);
      // UTF-8 is checked first, so graphemeCount sees only well-formed text. One character may
      // span several scalars, such as a letter with a combining accent.
      if (!isValidUTF8(c) || graphemeCount(c) != 1) return malformed();
      QX_READ(mods, readModifiers(r));
      return ShortcutEvent{std::string(c), mods};
    }
    case 5: {
      QX_READ(n, r.readU16());
      // Zero is allowed here, unlike for a shortcut, so empty text survives the trip.
      if (n > Wire::maxTextBytes) return malformed();
      QX_READ(bytes, r.take(n));
      std::string_view text = chars(bytes);
      if (!isValidUTF8(text)) return malformed();
      return TextEvent{std::string(text)};
    }
    case 6: {
      QX_READ(key, readEnum8<MediaKey>(r));
      return MediaEvent{key};
    }
    case 7: {
      QX_READ(gesture, readEnum8<Gesture>(r));
      return GestureEvent{gesture};
    }
    case 8: {
      QX_READ(began, readBool(r));
      return ScrollPhaseEvent{began};
    }
    case 9: {
      QX_READ(x, r.readU16());
      QX_READ(y, r.readU16());
      return PointerAtEvent{x, y};
    }
    case 10: {
      QX_READ(usage, r.readU16());
      QX_READ(down, readBool(r));
      return HidKeyEvent{usage, down};
    }
    default:
      return malformed();
  }
}

// Writes the fields after the tag. std::visit needs an overload for each alternative, so a new
// event type fails to compile until it is handled here and in encodedSize.
void encodeEventBody(const InputEvent& event, Bytes& out) {
  struct Visitor {
    Bytes& out;
    void operator()(const ButtonEvent& e) const {
      putLE(out, rawValue(e.button));
      putLE<std::uint8_t>(out, e.down ? 1 : 0);
    }
    void operator()(const ClickEvent& e) const {
      putLE(out, rawValue(e.button));
      putLE(out, e.count);
    }
    void operator()(const KeyEvent& e) const {
      putLE(out, rawValue(e.key));
      putLE(out, modifierByte(e.modifiers));
    }
    void operator()(const ShortcutEvent& e) const {
      // The length byte comes from the shortened view, not from e.character, so it matches the
      // bytes that follow.
      std::string_view c = shortcutBytes(e.character);
      putLE(out, static_cast<std::uint8_t>(c.size()));
      putBytes(out, bytesOf(c));
      putLE(out, modifierByte(e.modifiers));
    }
    void operator()(const TextEvent& e) const {
      // Cutting comes before the length is written. At most 1024 bytes remain, which fits the
      // 16-bit length.
      const std::string text = cutText(e.text, Wire::maxTextBytes);
      putLE(out, static_cast<std::uint16_t>(text.size()));
      putBytes(out, bytesOf(text));
    }
    void operator()(const MediaEvent& e) const { putLE(out, rawValue(e.key)); }
    void operator()(const GestureEvent& e) const { putLE(out, rawValue(e.gesture)); }
    void operator()(const ScrollPhaseEvent& e) const { putLE<std::uint8_t>(out, e.began ? 1 : 0); }
    void operator()(const PointerAtEvent& e) const {
      putLE(out, e.x);
      putLE(out, e.y);
    }
    void operator()(const HidKeyEvent& e) const {
      putLE(out, e.usage);
      putLE<std::uint8_t>(out, e.down ? 1 : 0);
    }
  };
  std::visit(Visitor{out}, event);
}

// Reads one entry of a Displays message: 4 + 2 + 2 + 2 = 10 fixed bytes, then the name. The name's
// length and UTF-8 are both checked before a string is built.
std::expected<DisplayInfo, QXError> decodeDisplay(WireReader& r) {
  QX_READ(id, r.readU32());
  QX_READ(width, r.readU16());
  QX_READ(height, r.readU16());
  QX_READ(n, r.readU16());
  if (n > Wire::maxDisplayNameBytes) return malformed();
  QX_READ(bytes, r.take(n));
  std::string_view name = chars(bytes);
  if (!isValidUTF8(name)) return malformed();
  return DisplayInfo{id, std::string(name), width, height};
}

// Each length is checked against its limits before its bytes are taken, so an id length of 33 is
// malformed even if the datagram stops there.
std::expected<HelloBody, QXError> decodeHello(WireReader& r) {
  QX_READ(mode, readEnum8<HelloBody::Mode>(r));
  QX_READ(n, r.readU8());
  if (n > Wire::deviceIDLimit) return malformed();
  QX_READ(id, r.take(n));
  QX_READ(m, r.readU16());
  if (m < Wire::noiseMin || m > Wire::noiseMax) return malformed();
  QX_READ(noise, r.take(m));
  // id and noise are views into the datagram; copying them lets the packet outlive it.
  return HelloBody{mode, Bytes(id.begin(), id.end()), Bytes(noise.begin(), noise.end())};
}

std::expected<HelloReplyBody, QXError> decodeHelloReply(WireReader& r) {
  QX_READ(m, r.readU16());
  if (m < Wire::noiseMin || m > Wire::noiseMax) return malformed();
  QX_READ(noise, r.take(m));
  return HelloReplyBody{Bytes(noise.begin(), noise.end())};
}

std::expected<VideoFragment, QXError> decodeVideo(WireReader& r) {
  QX_READ(frameID, r.readU32());
  QX_READ(index, r.readU16());
  QX_READ(count, r.readU16());
  QX_READ(keyframe, readBool(r));
  QX_READ(captureNs, r.readU64());
  // The payload has no length field: it is whatever follows the 17 header bytes, so decode finds
  // nothing left over after a fragment.
  ByteView payload = r.rest();
  // These checks wait until the whole header is read, so a header that is cut short reports
  // truncated even if its count is also bad. With count at least 1 and index below it, index 4095
  // of 4096 is the highest accepted.
  if (count < 1 || count > Wire::fragmentCountLimit || index >= count || payload.size() > Wire::videoPayloadLimit) {
    return malformed();
  }
  return VideoFragment{frameID, index, count, keyframe, captureNs, SharedBytes(payload)};
}

std::expected<PairingGrant, QXError> decodeGrant(WireReader& r) {
  // Takes all remaining bytes, so one byte too many shows up as a size above 128.
  ByteView rest = r.rest();
  if (rest.size() < Wire::grantMin || rest.size() > Wire::grantMax) return malformed();
  auto grant = PairingGrant::decode(rest);
  if (!grant) return malformed();
  return *std::move(grant);
}

void encodeVideo(const VideoFragment& f, Bytes& out) {
  const std::size_t n = std::min(f.payload.size(), Wire::videoPayloadLimit);
  // 17 is the header written below: frame id 4, index 2, count 2, keyframe 1 and capture time 8.
  out.reserve(out.size() + 17 + n);
  putLE(out, f.frameID);
  putLE(out, f.index);
  putLE(out, f.count);
  putLE<std::uint8_t>(out, f.keyframe ? 1 : 0);
  putLE(out, f.captureNs);
  out.insert(out.end(), f.payload.begin(), f.payload.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

namespace Wire {

void putU8(Bytes& out, std::uint8_t v) { out.push_back(v); }
void putU16(Bytes& out, std::uint16_t v) { putLE(out, v); }
void putU32(Bytes& out, std::uint32_t v) { putLE(out, v); }
void putU64(Bytes& out, std::uint64_t v) { putLE(out, v); }

void putMotion(Bytes& out, const MotionTotals& m) {
  putLE(out, static_cast<std::uint32_t>(m.pointerX));
  putLE(out, static_cast<std::uint32_t>(m.pointerY));
  putLE(out, static_cast<std::uint32_t>(m.scrollX));
  putLE(out, static_cast<std::uint32_t>(m.scrollY));
}

void putShortBytes(Bytes& out, ByteView bytes) {
  // 65535 is the largest value the 16-bit length can hold, so the cast below is exact.
  const std::size_t n = std::min<std::size_t>(bytes.size(), 65535);
  putLE(out, static_cast<std::uint16_t>(n));
  putBytes(out, bytes.first(n));
}

Bytes encode(const Packet& packet) {
  Bytes out;
  // size is only a capacity hint: a body longer than 64 bytes still encodes, at the cost of
  // growing the buffer. Fragments and data bodies are measured because they can be much larger.
  std::size_t size = 64;
  if (const auto* f = std::get_if<VideoFragment>(&packet)) {
    size = 2 + 17 + std::min(f->payload.size(), videoPayloadLimit);
  } else if (const auto* d = std::get_if<DataBody>(&packet)) {
    size = 2 + dataBodyHeaderBytes;
    for (std::size_t i = 0; i < std::min(d->events.size(), maxEvents); ++i) size += encodedSize(d->events[i]);
  }
  out.reserve(size);
  out.push_back(1);
  // The type byte follows the order of the alternatives in Packet. Moving one would change the
  // wire format and break the match with decodeBody.
  out.push_back(static_cast<std::uint8_t>(packet.index() + 1));
  encodeBody(packet, out);
  return out;
}

std::expected<Packet, QXError> decode(ByteView datagram) {
  WireReader r(datagram);
  QX_READ(version, r.readU8());
  // The version is judged before the type byte is read, so the single byte 02 reports a version
  // mismatch and not truncation.
  if (version != 1) return std::unexpected(QXError::versionMismatch(version));
  QX_READ(type, r.readU8());
  if (type < 1 || type > 10) return std::unexpected(QXError::unknownType(type));
  auto packet = decodeBody(static_cast<std::uint8_t>(type - 1), r);
  if (!packet) return packet;
  // Catches bytes after a body of fixed or counted length, such as a ninth byte after a ping
  // value.
  if (!r.atEnd()) return malformed();
  return packet;
}

void encodeBody(const DataBody& body, Bytes& out) {
  // The same limit sets both the count byte and the loop, so 65 events are sent as a count of 64
  // and the first 64 events.
  const std::size_t n = std::min(body.events.size(), maxEvents);
  putLE(out, body.ack);
  putMotion(out, body.motion);
  putLE(out, static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) encodeEvent(body.events[i], out);
}

void encodeBody(const Packet& packet, Bytes& out) {
  struct Visitor {
    Bytes& out;
    void operator()(const HelloBody& b) const {
      // 255 is the most the one-byte length can express.
      const std::size_t n = std::min(b.deviceID.size(), deviceIDEncodeLimit);
      putLE(out, rawValue(b.mode));
      putLE(out, static_cast<std::uint8_t>(n));
      putBytes(out, ByteView(b.deviceID).first(n));
      putShortBytes(out, b.noise);
    }
    void operator()(const HelloReplyBody& b) const { putShortBytes(out, b.noise); }
    // Picks the DataBody overload, an exact match; the Packet overload would need a conversion.
    void operator()(const DataBody& b) const { encodeBody(b, out); }
    void operator()(const Ping& p) const { putLE(out, p.value); }
    void operator()(const Pong& p) const { putLE(out, p.value); }
    void operator()(ByeReason r) const { putLE(out, rawValue(r)); }
    void operator()(MacState s) const { putLE(out, s.rawValue); }
    void operator()(const VideoFragment& f) const { encodeVideo(f, out); }
    void operator()(const ControlMessage& m) const { encodeControl(m, out); }
    // A grant is written without a length, which is why decodeGrant takes the rest of the
    // datagram.
    void operator()(const PairingGrant& g) const { putBytes(out, g.encoded()); }
  };
  std::visit(Visitor{out}, packet);
}

std::expected<DataBody, QXError> decodeDataBody(WireReader& r) {
  QX_READ(ack, r.readU32());
  QX_READ(motion, readMotion(r));
  QX_READ(n, r.readU8());
  if (n > maxEvents) return malformed();
  DataBody body{ack, motion, {}};
  // Reserve only what the bytes left can hold: the shortest event is 22 bytes.
  body.events.reserve(std::min<std::size_t>(n, r.remaining() / (eventHeaderBytes + 1)));
  for (std::size_t i = 0; i < n; ++i) {
    auto event = decodeEvent(r);
    if (!event) return std::unexpected(event.error());
    body.events.push_back(*std::move(event));
  }
  return body;
}

// Takes the zero-based position, not the type byte. in_place_index ties each case to that
// alternative of Packet, so the numbers must keep the variant's order.
std::expected<Packet, QXError> decodeBody(std::uint8_t kind, WireReader& r) {
  switch (kind) {
    case 0: {
      QX_READ(b, decodeHello(r));
      return Packet(std::in_place_index<0>, std::move(b));
    }
    case 1: {
      QX_READ(b, decodeHelloReply(r));
      return Packet(std::in_place_index<1>, std::move(b));
    }
    case 2: {
      QX_READ(b, decodeDataBody(r));
      return Packet(std::in_place_index<2>, std::move(b));
    }
    case 3: {
      QX_READ(v, r.readU64());
      return Packet(std::in_place_index<3>, Ping{v});
    }
    case 4: {
      QX_READ(v, r.readU64());
      return Packet(std::in_place_index<4>, Pong{v});
    }
    case 5: {
      QX_READ(reason, readEnum8<ByeReason>(r));
      return Packet(std::in_place_index<5>, reason);
    }
    case 6: {
      QX_READ(raw, r.readU8());
      return Packet(std::in_place_index<6>, MacState(raw));
    }
    case 7: {
      QX_READ(f, decodeVideo(r));
      return Packet(std::in_place_index<7>, std::move(f));
    }
    case 8: {
      QX_READ(m, decodeControl(r));
      return Packet(std::in_place_index<8>, std::move(m));
    }
    case 9: {
      QX_READ(g, decodeGrant(r));
      return Packet(std::in_place_index<9>, std::move(g));
    }
    default:
      // Adds one so that the error carries the type byte again: noKind, 10, is reported as type
      // 11.
      return std::unexpected(QXError::unknownType(static_cast<std::uint8_t>(kind + 1)));
  }
}

std::optional<std::uint32_t> sessionID(ByteView datagram) {
  // Besides ruling out short datagrams, this makes the reads of bytes 1 to 5 below stay in range.
  if (datagram.size() <= 13) return std::nullopt;
  if (datagram[1] < 3 || datagram[1] > 10) return std::nullopt;
  // Bytes 78 56 34 12 give 0x12345678. The casts come before the shifts, as a byte promoted to
  // signed int could overflow when shifted by 24.
  return static_cast<std::uint32_t>(datagram[2]) | static_cast<std::uint32_t>(datagram[3]) << 8 |
         static_cast<std::uint32_t>(datagram[4]) << 16 | static_cast<std::uint32_t>(datagram[5]) << 24;
}

void encodeEvent(const SequencedEvent& event, Bytes& out) {
  putLE(out, event.seq);
  putMotion(out, event.motion);
  // Adding one keeps 0 free, and decodeEventBody refuses a zero tag.
  putLE(out, static_cast<std::uint8_t>(event.event.index() + 1));
  encodeEventBody(event.event, out);
}

std::expected<SequencedEvent, QXError> decodeEvent(WireReader& r) {
  QX_READ(seq, r.readU32());
  QX_READ(motion, readMotion(r));
  QX_READ(tag, r.readU8());
  auto event = decodeEventBody(tag, r);
  if (!event) return std::unexpected(event.error());
  return SequencedEvent{seq, motion, *std::move(event)};
}

// Each overload returns the body size that encodeEventBody produces, without the header. encode
// relies on it to reserve space for data bodies. A one-letter shortcut is 21 + 2 + 1 = 24 bytes:
// header, length and modifiers, letter.
std::size_t encodedSize(const SequencedEvent& event) {
  struct Visitor {
    std::size_t operator()(const ButtonEvent&) const { return 2; }
    std::size_t operator()(const ClickEvent&) const { return 2; }
    std::size_t operator()(const KeyEvent&) const { return 3; }
    std::size_t operator()(const ShortcutEvent& e) const { return 2 + shortcutBytes(e.character).size(); }
    std::size_t operator()(const TextEvent& e) const { return 2 + textWireSize(e.text); }
    std::size_t operator()(const MediaEvent&) const { return 1; }
    std::size_t operator()(const GestureEvent&) const { return 1; }
    std::size_t operator()(const ScrollPhaseEvent&) const { return 1; }
    std::size_t operator()(const PointerAtEvent&) const { return 4; }
    std::size_t operator()(const HidKeyEvent&) const { return 3; }
  };
  return eventHeaderBytes + std::visit(Visitor{}, event.event);
}

void encodeControl(const ControlMessage& message, Bytes& out) {
  // The tag comes from controlTag, and its values must match the cases in decodeControl.
  putLE(out, controlTag(message));
  struct Visitor {
    Bytes& out;
    void operator()(const ReceiverReport& m) const {
      putLE(out, m.received);
      putLE(out, m.missing);
      putLE(out, m.queueMs);
    }
    void operator()(const Nack& m) const {
      const std::size_t n = std::min(m.missing.size(), maxNackIndices);
      putLE(out, m.frameID);
      putLE(out, static_cast<std::uint16_t>(n));
      for (std::size_t i = 0; i < n; ++i) putLE(out, m.missing[i]);
    }
    void operator()(Quality q) const { putLE(out, rawValue(q)); }
    void operator()(const SelectDisplay& m) const { putLE(out, m.id); }
    void operator()(const Displays& m) const {
      const std::size_t n = std::min(m.all.size(), maxDisplays);
      putLE(out, m.current);
      putLE(out, rawValue(m.quality));
      putLE<std::uint8_t>(out, m.sharpText ? 1 : 0);
      putLE(out, static_cast<std::uint8_t>(n));
      for (std::size_t i = 0; i < n; ++i) {
        const DisplayInfo& d = m.all[i];
        // The name is cut once and held, so that its length and its bytes come from the same
        // string.
        const std::string name = cutText(d.name, maxDisplayNameBytes);
        putLE(out, d.id);
        putLE(out, d.width);
        putLE(out, d.height);
        putLE(out, static_cast<std::uint16_t>(name.size()));
        putBytes(out, bytesOf(name));
      }
    }
    void operator()(const ClipPiece& m) const {
      putLE(out, m.id);
      putLE(out, m.index);
      putLE(out, m.count);
      // The piece has no length field of its own, so its bytes must stay last: the decoder takes
      // everything after count.
      putBytes(out, ByteView(m.bytes).first(std::min(m.bytes.size(), maxClipBytes)));
    }
    void operator()(const ClipAck& m) const { putLE(out, m.id); }
    void operator()(const PeerAddress& a) const {
      ByteView ip = a.ip();
      putLE(out, static_cast<std::uint8_t>(ip.size()));
      putBytes(out, ip);
      putLE(out, a.port());
    }
    void operator()(const Resume& m) const {
      // Secrets are made 32 bytes long; a shorter one would give a message the peer refuses.
      assert(m.secret.size() == resumeSecretBytes);
      putBytes(out, ByteView(m.secret).first(std::min(m.secret.size(), resumeSecretBytes)));
    }
    // These two messages are complete with the tag alone.
    void operator()(const KeyframeRequest&) const {}
    void operator()(const ClipRequest&) const {}
  };
  std::visit(Visitor{out}, message);
}

std::expected<ControlMessage, QXError> decodeControl(WireReader& r) {
  QX_READ(tag, r.readU8());
  switch (tag) {
    case 1:
      return KeyframeRequest{};
    case 2: {
      QX_READ(received, r.readU32());
      QX_READ(missing, r.readU32());
      QX_READ(queueMs, r.readU16());
      return ReceiverReport{received, missing, queueMs};
    }
    case 3: {
      QX_READ(frameID, r.readU32());
      QX_READ(n, r.readU16());
      if (n > maxNackIndices) return malformed();
      Nack nack{frameID, {}};
      // Two bytes per index: a count of 256 with 5 bytes left reserves 2 places and then fails on
      // the third read.
      nack.missing.reserve(std::min<std::size_t>(n, r.remaining() / 2));
      for (std::size_t i = 0; i < n; ++i) {
        QX_READ(index, r.readU16());
        nack.missing.push_back(index);
      }
      return nack;
    }
    case 4: {
      QX_READ(q, readEnum8<Quality>(r));
      return q;
    }
    case 5: {
      QX_READ(id, r.readU32());
      return SelectDisplay{id};
    }
    case 6: {
      QX_READ(current, r.readU32());
      QX_READ(quality, readEnum8<Quality>(r));
      QX_READ(sharpText, readBool(r));
      QX_READ(n, r.readU8());
      if (n > maxDisplays) return malformed();
      Displays displays{current, {}, quality, sharpText};
      displays.all.reserve(std::min<std::size_t>(n, r.remaining() / 10));  // 10 bytes before a name
      for (std::size_t i = 0; i < n; ++i) {
        QX_READ(d, decodeDisplay(r));
        displays.all.push_back(std::move(d));
      }
      return displays;
    }
    case 7: {
      QX_READ(id, r.readU32());
      QX_READ(index, r.readU16());
      QX_READ(count, r.readU16());
      ByteView bytes = r.rest();
      // An empty piece is accepted, but a count of 0 is not. With count 1 the only valid index is
      // 0.
      if (count < 1 || index >= count || bytes.size() > maxClipBytes) return malformed();
      return ClipPiece{id, index, count, Bytes(bytes.begin(), bytes.end())};
    }
    case 8: {
      QX_READ(id, r.readU32());
      return ClipAck{id};
    }
    case 9:
      return ClipRequest{};
    case 10: {
      QX_READ(n, r.readU8());
      QX_READ(ip, r.take(n));
      QX_READ(port, r.readU16());
      // make decides which address lengths are valid. It runs after the port is read, so an odd
      // length with a missing port reports truncated.
      auto address = PeerAddress::make(ip, port);
      if (!address) return malformed();
      return *address;
    }
    case 11: {
      // The secret has no length prefix. With 31 bytes this read fails as truncated; with 33 it
      // succeeds and decode refuses the byte left over.
      QX_READ(secret, r.take(resumeSecretBytes));
      return Resume{Bytes(secret.begin(), secret.end())};
    }
    default:
      return malformed();
  }
}

}  // namespace Wire
}  // namespace qx

// Writes the committed seed corpora, fuzz/corpus/<target>/<seed>, from the encoders and the
// protocol's byte examples. Usage: make_seeds <corpus folder> [target ...]
// To seed a new target, add a function returning its seeds and a row to `targets`.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/protocol/Wire.hpp"

namespace {

using qx::Bytes;
using Seeds = std::vector<std::pair<std::string, Bytes>>;

// The parentheses select count and value; braces would select a list of bytes instead.
Bytes fill(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

// The device id counts up from 0, the key from 0x80, and the host id repeats 0x5A, so the three
// fields are easy to tell apart in a dump. The host id length is a parameter so that a shorter one
// can be encoded too.
qx::PairingGrant sampleGrant(std::size_t hostIDBytes, std::string name) {
  qx::PairingGrant g;
  for (std::size_t i = 0; i < g.deviceID.size(); ++i) g.deviceID[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < g.key.size(); ++i) g.key[i] = static_cast<std::uint8_t>(0x80 + i);
  g.hostID = fill(hostIDBytes, 0x5A);
  g.macName = std::move(name);
  return g;
}

// The names end up as file names, so they must stay unique within the list. The values include a
// letter with a separate combining accent, two-byte and four-byte UTF-8 characters, and both ends
// of the 16-bit range.
std::vector<std::pair<std::string, qx::InputEvent>> sampleEvents() {
  using namespace qx;
  return {
      {"button", ButtonEvent{MouseButton::right, true}},
      {"click", ClickEvent{MouseButton::left, 2}},
      {"key", KeyEvent{SpecialKey::returnKey, Modifiers{Modifiers::command, Modifiers::shift}}},
      {"shortcut", ShortcutEvent{"c", Modifiers::command}},
      {"shortcut-combining", ShortcutEvent{"e\xCC\x81", Modifiers::option}},
      {"text", TextEvent{"h\xC3\xA9llo \xF0\x9F\x91\x8B"}},
      {"text-long", TextEvent{std::string(1024, 'x')}},
      {"media", MediaEvent{MediaKey::mute}},
      {"gesture", GestureEvent{Gesture::spaceLeft}},
      {"scrollphase", ScrollPhaseEvent{true}},
      {"pointerat", PointerAtEvent{0, 65535}},
      {"hidkey", HidKeyEvent{0xE1, true}},
  };
}

std::vector<std::pair<std::string, qx::ControlMessage>> sampleControls() {
  using namespace qx;
  // The IPv4-mapped IPv6 form: ten zero bytes, two 0xFF bytes, then the four IPv4 bytes.
  // PeerAddress::make must accept this array and the next, because its results are dereferenced
  // without a test.
  const std::uint8_t mapped[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
  const std::uint8_t v6[] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return {
      {"report", ReceiverReport{1000, 3, 12}},
      {"nack", Nack{77, {0, 5, 9}}},
      {"quality", Quality::sharpText},
      {"selectdisplay", SelectDisplay{2}},
      {"displays", Displays{1, {{1, "Built-in Display", 1512, 982}, {2, "Studio", 1280, 800}}, Quality::balanced,
                            false}},
      {"clip", ClipPiece{4, 0, 2, Bytes(1000, 'c')}},
      {"clipack", ClipAck{4}},
      {"relay-v4", *PeerAddress::make(mapped, 3478)},
      {"relay-v6", *PeerAddress::make(v6, 443)},
      {"resume", Resume{fill(32, 0x3C)}},
      {"keyframerequest", KeyframeRequest{}},
      {"cliprequest", ClipRequest{}},
  };
}

std::vector<std::pair<std::string, qx::Packet>> samplePackets() {
  using namespace qx;
  // The pong value has eight different bytes, so a byte-order mistake shows. The second video
  // entry pairs the largest 32-bit number with an empty payload.
  std::vector<std::pair<std::string, Packet>> out = {
      {"hello-session", HelloBody{HelloBody::Mode::session, fill(16, 1), fill(48, 2)}},
      {"hello-pairing", HelloBody{HelloBody::Mode::pairing, {}, fill(96, 3)}},
      {"helloreply", HelloReplyBody{fill(64, 4)}},
      {"data-empty", DataBody{9, MotionTotals{1, -1, 0, 0}, {}}},
      {"ping", Ping{1}},
      {"pong", Pong{0x0102030405060708}},
      {"bye", ByeReason::goingAway},
      {"state", MacState(std::uint8_t{0x35})},
      {"video", VideoFragment{10, 1, 3, true, 123456789, fill(1100, 0x66)}},
      {"video-last", VideoFragment{0xFFFFFFFF, 4095, 4096, false, 0, {}}},
      {"grant", sampleGrant(16, "Studio")},
  };
  // One packet carrying all the sample events, numbered from 1 in list order, each with zero
  // motion totals of its own.
  DataBody all{0, MotionTotals{160, -32, 0, 48}, {}};
  std::uint32_t seq = 1;
  for (auto& [name, event] : sampleEvents()) all.events.push_back({seq++, MotionTotals{}, event});
  out.emplace_back("data-every-event", all);
  // The prefix keeps control names apart from packet names; two equal names would write to the
  // same file.
  for (auto& [name, message] : sampleControls()) out.emplace_back("control-" + name, message);
  return out;
}

Seeds wireDecode() {
  Seeds seeds;
  for (auto& [name, packet] : samplePackets()) seeds.emplace_back(name, qx::Wire::encode(packet));
  // Framing examples: each fails at a different first check.
  seeds.emplace_back("empty", Bytes{});
  // From here on the wrong byte moves later: the first byte here, the second in the two type
  // seeds, the third in the last one.
  seeds.emplace_back("other-version", Bytes{0x02, 0x04});
  seeds.emplace_back("type-0", Bytes{0x01, 0x00});
  seeds.emplace_back("type-11", Bytes{0x01, 0x0B});
  seeds.emplace_back("hello-mode-2", Bytes{0x01, 0x01, 0x02});
  return seeds;
}

Seeds wireBody() {
  Seeds seeds;
  for (auto& [name, packet] : samplePackets()) {
    // The leading byte is the variant index, put in before encodeBody gets the buffer. Reordering
    // the alternatives of qx::Packet changes these seeds, so they must then be written again.
    Bytes b{static_cast<std::uint8_t>(packet.index())};
    qx::Wire::encodeBody(packet, b);
    seeds.emplace_back(name, b);
  }
  return seeds;
}

Seeds wireEvent() {
  Seeds seeds;
  std::uint32_t seq = 1;
  for (auto& [name, event] : sampleEvents()) {
    Bytes b;
    // The last two totals are the 32-bit extremes. The minimum is written as a subtraction because
    // 2147483648 does not fit a 32-bit int.
    qx::Wire::encodeEvent({seq++, qx::MotionTotals{16, -16, 2147483647, -2147483647 - 1}, event}, b);
    seeds.emplace_back(name, b);
  }
  return seeds;
}

Seeds wireControl() {
  Seeds seeds;
  for (auto& [name, message] : sampleControls()) {
    // A new buffer for each message, so a seed holds one control encoding without the packet
    // around it.
    Bytes b;
    qx::Wire::encodeControl(message, b);
    seeds.emplace_back(name, b);
  }
  return seeds;
}

Seeds pairingGrant() {
  Seeds seeds = {
      {"no-name", sampleGrant(16, "").encoded()},
      {"name", sampleGrant(16, "Mac \xE2\x80\x94 Studio").encoded()},
      {"longest-name", sampleGrant(16, std::string(64, 'n')).encoded()},
      {"short-host-id", sampleGrant(8, "Desk").encoded()},
      {"too-short", fill(63, 0)},
  };
  // The bytes are appended to an encoded grant with an empty name, so they do not pass through
  // encoded(). They hold a newline, a tab, a right-to-left override and a lone 0xFF, which is not
  // valid UTF-8.
  Bytes control = sampleGrant(16, "").encoded();
  for (char c : std::string_view("Big\nDesk\t\xE2\x80\xAE\xFF")) control.push_back(static_cast<std::uint8_t>(c));
  seeds.emplace_back("name-to-clean", control);
  return seeds;
}

// The name serves both as the corpus subfolder and as the word matched on the command line.
struct Target {
  const char* name;
  Seeds (*make)();
};

const Target targets[] = {
    {"wire_decode", wireDecode}, {"wire_body", wireBody},         {"wire_event", wireEvent},
    {"wire_control", wireControl}, {"pairing_grant", pairingGrant},
};

// Target names start at argv[2], after the program and the folder; with none given, all targets
// are written. Matching is exact, and an unknown name selects nothing without an error.
bool wanted(std::string_view name, int argc, char** argv) {
  if (argc <= 2) return true;
  for (int i = 2; i < argc; ++i) {
    if (name == argv[i]) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before argv[1] is read. Exit status 2 means wrong usage, 1 a failed write.
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus folder> [target ...]\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (const Target& t : targets) {
    if (!wanted(t.name, argc, argv)) continue;
    const auto folder = root / t.name;
    // An existing folder is fine, and nothing in it is deleted: after a seed is renamed, the file
    // under its old name stays.
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : t.make()) {
      // Binary mode keeps the bytes exact, and truncation replaces an earlier seed of the same
      // name even if it was longer.
      std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        return 1;
      }
    }
    // Builds the seeds a second time just to count them, which works because the makers give the
    // same list on every call.
    std::printf("%s: %zu seeds\n", t.name, t.make().size());
  }
  return 0;
}

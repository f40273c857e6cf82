// Writes the seeds of the touch and key fuzz targets: fuzz/corpus/touch_sequences/ and
// fuzz/corpus/hid_keys/. Usage: make_seeds_touch <corpus folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/touch_script.hpp"

namespace {

using namespace qx::touchscript;
using Seeds = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// All scripts share this header, apart from the strip flag, which only strip-scroll sets.
Writer start(bool strip = false) { return Writer().header(1, 2, 0.2, 1.2, strip, false); }

// One finger goes down and up at the same place, an eighth of a second apart. It appends to w, so
// a second call continues the same script.
Writer& tapAt(Writer& w, double x, double y, double t) {
  return w.touch(began, 1, x, y, t).touch(ended, 1, x, y, t + 0.125);
}

// Each block has its own Writer, so no finger or time carries over from one seed to the next. The
// order of the calls is the order of the events in the script; times are given by hand and nothing
// here sorts them.
Seeds touchSeeds() {
  Seeds seeds;
  {
    Writer w = start();
    tapAt(w, 100, 100, 0);
    seeds.emplace_back("tap", w.bytes);
  }
  {
    Writer w = start();
    tapAt(w, 100, 100, 0);
    // The first tap ends at 0.125 and this one starts at 0.25, four units to the right: close in
    // time and place, but not identical.
    tapAt(w, 104, 100, 0.25);
    seeds.emplace_back("double-tap", w.bytes);
  }
  {
    // A direct drag, and on the pad a tap, then a touch that rests into a drag.
    Writer w = start();
    tapAt(w, 100, 100, 0);
    // The finger comes back where the tap was and rests, with two ticks to let time pass before it
    // moves.
    w.touch(began, 1, 100, 100, 0.25).at(tick, 0.375).at(tick, 0.5);
    // Eight steps of 1/64 s lead to (132, 108) at 0.625, and the finger lifts from that same
    // point, so the lift adds no movement.
    for (int i = 1; i <= 8; ++i) w.touch(moved, 1, 100 + 4 * i, 100 + i, 0.5 + i / 64.0);
    w.touch(ended, 1, 132, 108, 0.75);
    seeds.emplace_back("drag", w.bytes);
  }
  {
    Writer w = start();
    // The finger stays still through both hold checks, and only then moves 40 units.
    w.touch(began, 1, 300, 300, 0).at(checkHold, 0.25).at(checkHold, 0.5).touch(moved, 1, 340, 300, 0.6);
    w.touch(ended, 1, 340, 300, 0.7);
    seeds.emplace_back("hold", w.bytes);
  }
  {
    Writer w = start();
    w.touch(began, 1, 100, 100, 0).touch(began, 2, 200, 100, 0);
    for (int i = 1; i <= 6; ++i) {
      // Both fingers move 8 units down every 1/64 s, about 512 units a second, and stay 100 apart,
      // so this is no pinch. They are still moving at that speed one step before they lift.
      w.touch(moved, 1, 100, 100 + 8 * i, i / 64.0).touch(moved, 2, 200, 100 + 8 * i, i / 64.0);
    }
    w.touch(ended, 1, 100, 148, 7 / 64.0).touch(ended, 2, 200, 148, 7 / 64.0);
    // Forty ticks at sixty a second run on for two thirds of a second after the lift, which gives
    // momentum time to play out.
    for (int i = 1; i <= 40; ++i) w.at(tick, 7 / 64.0 + i / 60.0);
    seeds.emplace_back("scroll-momentum", w.bytes);
  }
  {
    Writer w = start();
    w.touch(began, 1, 100, 100, 0).touch(began, 2, 200, 100, 0);
    for (int i = 1; i <= 6; ++i) w.touch(moved, 2, 200 + 15 * i, 100, i / 64.0);
    // Finger 1 rests at 100 while finger 2 first goes out to 290 and then back to 140, so the gap
    // grows from 100 to 190 and shrinks to 40. The time goes on from step 6, so it never runs
    // backwards.
    for (int i = 1; i <= 6; ++i) w.touch(moved, 2, 290 - 25 * i, 100, (6 + i) / 64.0);
    w.touch(ended, 1, 100, 100, 0.25).touch(ended, 2, 140, 100, 0.25);
    seeds.emplace_back("pinch", w.bytes);
  }
  {
    Writer w = start();
    w.touch(began, 1, 100, 100, 0).touch(began, 2, 200, 100, 0).touch(began, 3, 300, 100, 0);
    for (int i = 1; i <= 3; ++i) {
      // The fingers start at 100, 200 and 300 and move left together, 15 units a step, which ends
      // at 55, 155 and 255, where they are lifted.
      for (std::uint8_t id = 1; id <= 3; ++id) w.touch(moved, id, 100.0 * id - 15 * i, 100, i / 64.0);
    }
    w.touch(ended, 1, 55, 100, 0.1).touch(ended, 2, 155, 100, 0.1).touch(ended, 3, 255, 100, 0.1);
    seeds.emplace_back("swipe", w.bytes);
  }
  {
    Writer w = start(true);
    w.touch(began, 1, 10, 500, 0);
    for (int i = 1; i <= 5; ++i) w.touch(moved, 1, 10, 500 + 3 * i, i / 64.0);
    w.touch(ended, 1, 10, 515, 6 / 64.0).at(tick, 0.2).at(tick, 0.4);
    seeds.emplace_back("strip-scroll", w.bytes);
  }
  {
    // Odd inputs: not-a-number places and times, a huge jump, a cancelled end, abandon and reset.
    Writer w = start();
    // Finger 1 goes down three times without a lift between, so the target also sees a repeated
    // start.
    w.touch(began, 1, NAN, 100, 0).touch(began, 1, 100, 100, INFINITY).touch(began, 1, -1e308, 0, 0);
    w.touch(moved, 1, 1e308, 0, 0.01).touch(began, 2, 5, 5, -3).byte(abandon).touch(began, 1, 5, 5, 0.02);
    w.byte(reset).byte(stopMomentum).cancel(1, 0.03).cancel(2, NAN);
    seeds.emplace_back("odd-values", w.bytes);
  }
  {
    Writer w = start();
    // A geometry operation is followed by eight numbers and an accelerate by four. Nothing
    // separates the operations, so one number too few would shift the reading of everything after
    // it.
    w.byte(geometry).real(1920).real(1080).real(0).real(0).real(1000).real(1000).real(959.5).real(1079);
    w.byte(geometry).real(INFINITY).real(1080).real(-5).real(0).real(-100).real(50).real(NAN).real(-3);
    w.byte(accelerate).real(3).real(4).real(0.01).real(0.7);
    w.byte(accelerate).real(NAN).real(4).real(NAN).real(INFINITY);
    seeds.emplace_back("geometry-acceleration", w.bytes);
  }
  return seeds;
}

// Lays out four bytes of usage, one of modifiers, one with the byte length of characters, then
// both texts. The second text has no length and runs to the end. On a little-endian machine
// shift-a is 4, 0, 0, 0, 1, 1, 'A', 'a'. characters has to stay within 255 bytes to fit its length
// byte.
std::vector<std::uint8_t> press(std::int32_t usage, std::uint8_t modifiers, const std::string& characters,
                                const std::string& ignoring) {
  std::vector<std::uint8_t> out(6);
  std::memcpy(out.data(), &usage, 4);
  out[4] = modifiers;
  out[5] = static_cast<std::uint8_t>(characters.size());
  out.insert(out.end(), characters.begin(), characters.end());
  out.insert(out.end(), ignoring.begin(), ignoring.end());
  return out;
}

// The usages are those of a USB keyboard: 4 is the A key, 40 Return, 225 left Shift. Lengths count
// bytes, not characters: the emoji seed is one symbol made of two code points and eight bytes. The
// invalid seed holds a stray 0xFF and a character cut after its first byte.
Seeds keySeeds() {
  return {
      {"shift", press(225, 1, "", "")},
      {"return", press(40, 0, "\r", "\r")},
      {"space", press(44, 0, " ", " ")},
      {"control-space", press(44, 2, " ", " ")},
      {"command-a", press(4, 8, "", "A")},
      {"shift-a", press(4, 1, "A", "a")},
      {"option-o", press(18, 4, "\xc3\xb8", "o")},
      {"function-character", press(0, 0, "\xef\x9c\x84", "\xef\x9c\x84")},
      {"dotted-i", press(12, 8, "", "\xc4\xb0")},
      {"emoji", press(0, 0, "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", "")},
      {"invalid", press(4, 0, "a\xff", "\xc3")},
      {"f12", press(69, 16, "", "")},
  };
}

bool write(const std::filesystem::path& folder, const Seeds& seeds) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is caught here too, since the stream stays in its failed
    // state through the write.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
      return false;
    }
  }
  std::printf("%s: %zu seeds\n", folder.filename().c_str(), seeds.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds_touch <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // The key seeds are only written if the touch seeds went well, and the exit code is 0 only if
  // both did.
  return write(root / "touch_sequences", touchSeeds()) && write(root / "hid_keys", keySeeds()) ? 0 : 1;
}

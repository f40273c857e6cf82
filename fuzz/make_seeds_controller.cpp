// Writes the seeds of the controller's link and pairing targets: fuzz/corpus/controller_link/
// and fuzz/corpus/pairing_replies/. Their scripts are read as FuzzedDataProvider reads them:
// numbers from the end, byte strings from the front. Usage: make_seeds_controller <corpus folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Seeds = std::vector<std::pair<std::string, Bytes>>;

// A script: numbers in the order they are consumed, byte strings in theirs.
struct Script {
  Bytes numbers;
  Bytes strings;
  Script& n(std::uint8_t v) {
    numbers.push_back(v);
    return *this;
  }
  // A number of eight bytes (a time step's fraction, a 64-bit field).
  Script& wide(std::uint8_t v) {
    for (int i = 0; i < 8; ++i) numbers.push_back(v);
    return *this;
  }
  Script& s(const std::string& text) {
    strings.insert(strings.end(), text.begin(), text.end());
    return *this;
  }
  Bytes bytes() const {
    Bytes out = strings;
    out.insert(out.end(), numbers.rbegin(), numbers.rend());
    return out;
  }
};

// controller_link ops: 0 sealed host packet, 1 raw datagram, 2 step of up to 4 s, 3 step of up to
// 50 ms, 4 public call, 5 path summary, 6 pings answered or not.
Seeds linkSeeds() {
  Script idle;
  for (int i = 0; i < 30; ++i) idle.n(3).wide(0xFF);
  Script video;
  for (std::uint8_t id = 1; id < 6; ++id) {
    // a fragment: frame id, count, index, key frame, capture time, payload length
    video.n(0).n(0).n(id).n(1).n(0).n(id == 1).wide(0).n(16).s(std::string(16, 'v')).n(3).wide(0x80);
  }
  Script calls;
  for (std::uint8_t call = 0; call < 12; ++call) calls.n(4).n(call).n(3).wide(0xFF);
  Script control;
  // displays (two, with names), a clip piece, a pong, a bye
  control.n(0).n(1).n(1).n(2).n(1).n(20).n(0).n(0).n(2).n(20).n(0).n(0).n(1).s(std::string(40, 'd'));
  control.n(0).n(3).n(1).n(1).n(0).n(8).s("clipbord");
  control.n(0).n(4).wide(0x10).n(0).n(6).n(1);
  Script silence;
  silence.n(6).n(0).n(2).wide(0xFF).n(2).wide(0xFF).n(6).n(1).n(2).wide(0xFF);
  Script raw;
  raw.n(1).n(3).s(std::string("\x02\x06\x00", 3)).n(1).n(12).s("not a packet").n(5).n(12).s("satisfied  ").n(3).wide(0xFF);
  return {{"idle", idle.bytes()},       {"video", video.bytes()}, {"calls", calls.bytes()},
          {"control", control.bytes()}, {"silence", silence.bytes()}, {"raw", raw.bytes()}};
}

// pairing_replies: first whether hellos are answered, then ops: 0 sealed grant, 1 other sealed
// packet, 2 raw datagram, 3 foreign-version datagram, 4 step of up to 10 s, 5 answer or not.
Seeds pairingSeeds() {
  Script grant;
  grant.n(1).n(4).wide(0x01).n(0).n(16).n(5);
  grant.s(std::string(48, '\x11')).s(std::string(16, '\xAB')).s("Studio");
  grant.n(4).wide(0x20);
  Script silent;
  silent.n(0).n(4).wide(0xFF);
  Script foreign;
  foreign.n(1).n(3).n(2).n(4).wide(0x10).n(3).n(2).n(4).wide(0x10);
  Script bye;
  bye.n(1).n(4).wide(0x01).n(1).n(6).n(2).n(4).wide(0xFF);
  Script late;
  late.n(0).n(4).wide(0x40).n(5).n(1).n(4).wide(0x10).n(0).n(16).n(0).s(std::string(48, '\x22')).s(std::string(16, '\x01'));
  return {{"grant", grant.bytes()}, {"silent", silent.bytes()}, {"foreign", foreign.bytes()},
          {"bye", bye.bytes()},     {"late-answer", late.bytes()}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds_controller <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::vector<std::pair<std::string, Seeds>> targets{{"controller_link", linkSeeds()},
                                                           {"pairing_replies", pairingSeeds()}};
  for (const auto& [target, seeds] : targets) {
    std::filesystem::create_directories(root / target);
    for (const auto& [name, bytes] : seeds) {
      std::ofstream out(root / target / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  return 0;
}

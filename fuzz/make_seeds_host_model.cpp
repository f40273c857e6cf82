// Writes the seeds of the host model, strings and QR fuzz targets: fuzz/corpus/host_model/,
// fuzz/corpus/strings_format/ and fuzz/corpus/qr_code/. Usage: make_seeds_host_model <corpus folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// FuzzedDataProvider takes integers from the end of the input and bools as its low bit; a script
// of (device, request, operation, argument) steps is written back to front.
Bytes script(bool outside, bool loopback, bool real, const std::vector<std::vector<std::uint8_t>>& steps) {
  Bytes tail = {static_cast<std::uint8_t>(real), static_cast<std::uint8_t>(loopback), static_cast<std::uint8_t>(outside)};
  for (const auto& step : steps) {
    for (auto it = step.rbegin(); it != step.rend(); ++it) tail.insert(tail.begin(), *it);
  }
  return tail;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds_host_model <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // Steps: device (0-3), request id (0-2), operation (0-16), then its arguments.
  write(root / "host_model", "pair-and-connect",
        script(false, true, false,
               {{0, 0, 0, 0}, {0, 0, 1}, {0, 0, 3}, {0, 0, 0, 2}, {0, 0, 7, 1}, {0, 0, 0, 3}, {0, 0, 0, 5},
                {0, 0, 0, 8}}));
  write(root / "host_model", "outside-twice",
        script(true, false, true, {{0, 0, 5, 2}, {0, 0, 5, 2}, {0, 0, 5, 0}, {0, 0, 6, 1}, {0, 0, 14, 200}}));
  write(root / "host_model", "lock-poll",
        script(false, false, true, {{1, 0, 0, 5}, {1, 0, 13, 1, 0, 1, 1, 1}, {1, 0, 14, 30}, {1, 0, 0, 8}}));
  write(root / "strings_format", "two-names", text("Let %@ in as %@?"));
  write(root / "strings_format", "count", text("Devices connected: %lld"));
  write(root / "strings_format", "plain", text("100% sure"));
  write(root / "qr_code", "link", text("qxremote://pair?v=1&mac=00112233445566778899aabbccddeeff&s=0123456789ABCDEF"));
  write(root / "qr_code", "with-ip",
        text("qxremote://pair?v=1&mac=00112233445566778899aabbccddeeff&s=0123456789ABCDEF&ip=192.0.2.10:49152"));
  return 0;
}

// The identity file and the ticket parser over arbitrary bytes: a present host.key is never
// replaced, only 32 bytes load, only 120 bytes parse, and a parsed ticket keeps its bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/security/HostIdentity.hpp"
#include "kit/security/RelayTicket.hpp"

namespace {

// Kept for the whole run (never destroyed, so the exit handler can still use it) and removed
// at exit.
const std::filesystem::path& scratch() {
  static const std::filesystem::path* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-fuzz-identity-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::filesystem::path(pattern);
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
    });
    return true;
  }();
  (void)cleanup;
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path path = scratch() / "host.key";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto identity = qx::HostIdentity::forFile(path);
  if (identity.has_value() != (size == 32)) std::abort();
  if (!identity && !std::holds_alternative<qx::HostIdentity::InvalidKey>(identity.error())) std::abort();
  {
    std::ifstream in(path, std::ios::binary);
    const qx::Bytes after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after != qx::Bytes(data, data + size)) std::abort();
  }

  auto ticket = qx::RelayTicket::fromBytes(qx::ByteView(data, size));
  if (ticket.has_value() != (size == qx::RelayTicket::encodedLength)) std::abort();
  if (ticket) {
    if (ticket->bytes() != qx::Bytes(data, data + size)) std::abort();
    (void)ticket->isValid(static_cast<double>(ticket->expires) - 1);
    (void)ticket->isValid(1.7e9);
  }
  return 0;
}

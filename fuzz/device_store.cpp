// Both stores over a blob holding arbitrary bytes: an unreadable document is never written, a
// decodable one is not rewritten on load, and what a readable store saves reads back the same.
#include <cstdint>
#include <cstdlib>

#include "kit/security/PairedDeviceStore.hpp"
#include "kit/security/PairedMacStore.hpp"
#include "kit/security/StoreFixtures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qx::Bytes input(data, data + size);
  {
    qx::testing::MemoryBlob memory;
    memory.state->stored = input;
    qx::PairedDeviceStore store(memory.blob());
    if (memory.state->writes != 0 || memory.state->stored != input) std::abort();
    if (store.unreadable()) {
      if (store.save({}) || memory.state->writes != 0) std::abort();
    } else {
      auto devices = store.load();
      if (!devices || !store.save(*devices) || memory.state->writes != 1) std::abort();
      qx::PairedDeviceStore again(memory.blob());
      if (again.unreadable() || again.macID() != store.macID() || again.load() != devices) std::abort();
    }
  }
  {
    qx::testing::MemoryBlob memory;
    memory.state->stored = input;
    qx::PairedMacStore store(memory.blob());
    const auto macs = store.load();
    store.save(macs);
    if (store.unreadable()) {
      if (memory.state->writes != 0 || memory.state->stored != input) std::abort();
    } else {
      qx::PairedMacStore again(memory.blob());
      if (again.load() != macs || again.unreadable()) std::abort();
    }
  }
  return 0;
}

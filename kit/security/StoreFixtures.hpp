#pragma once
// An in-memory blob for store tests: what it holds, whether reads or writes fail, and how often
// it was written.
#include <memory>
#include <optional>

#include "kit/security/Blob.hpp"

namespace qx::testing {

struct MemoryBlob {
  struct State {
    std::optional<Bytes> stored;
    bool readFails = false;
    bool writeFails = false;
    int writes = 0;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  Blob blob() const {
    Blob b;
    b.read = [s = state]() -> std::expected<std::optional<Bytes>, BlobError> {
      if (s->readFails) return std::unexpected(BlobError(Keychain::KeychainError{Keychain::statusLocked}));
      return s->stored;
    };
    b.write = [s = state](ByteView bytes) -> std::expected<void, BlobError> {
      ++s->writes;
      if (s->writeFails) return std::unexpected(BlobError(FileError{FileError::Kind::writeFailed, "/x", 28}));
      s->stored = Bytes(bytes.begin(), bytes.end());
      return {};
    };
    return b;
  }
};

}  // namespace qx::testing

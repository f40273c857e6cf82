#pragma once
// A scriptable CLIPBOARD owner for tests, on its own connection and thread: it answers in one
// text type only, optionally by INCR in chunks of a chosen size, can stall after the first chunk
// (and resume later) or never answer at all.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace qx::testing {

class SelectionPeer {
 public:
  enum class Type { utf8, string, compoundText };
  struct Options {
    Type type = Type::utf8;
    std::string data;
    std::size_t incrChunk = 0;  // 0: the whole value in one property
    bool stallAfterFirstChunk = false;
    bool silent = false;  // takes the selection and never answers
  };

  // Owns CLIPBOARD when constructed; throws std::runtime_error when it cannot.
  SelectionPeer(const std::string& display, Options options);
  ~SelectionPeer();
  SelectionPeer(const SelectionPeer&) = delete;
  SelectionPeer& operator=(const SelectionPeer&) = delete;

  // Conversion requests seen so far.
  std::size_t requests() const { return requests_; }
  // INCR chunks written so far (the empty last one included).
  std::size_t chunksSent() const;
  // A stalled INCR send goes on: the next chunk now, the rest as the requestor deletes them,
  // whether or not the requestor still waits for it.
  void resume();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::atomic<std::size_t> requests_{0};
  std::thread thread_;
};

}  // namespace qx::testing

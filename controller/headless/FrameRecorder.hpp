#pragma once
// Writes pictures as PNG snapshots and the received stream as an Annex B file on a thread of
// its own. At most 8 items wait; when it falls behind, new items are skipped and counted, so the
// client is never held up.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "kit/protocol/Bytes.hpp"
#include "platform/video/PixelBuffer.hpp"

namespace qx::cli {

class FrameRecorder {
 public:
  static constexpr std::size_t maxWaiting = 8;
  struct Written {
    std::filesystem::path file;
    int width = 0;
    int height = 0;
    double delayMs = 0;
  };

  // onWritten runs on the recorder's thread after each snapshot; onError with a reason.
  FrameRecorder(std::optional<std::filesystem::path> snapshots, std::optional<std::filesystem::path> record,
                std::function<void(const Written&)> onWritten, std::function<void(const std::string&)> onError);
  ~FrameRecorder();  // writes what waits, then stops
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  bool recording() const { return record_.is_open(); }
  void snapshot(const PixelBuffer& picture, double delayMs);
  void frame(ByteView payload);
  std::uint64_t skipped() const;

 private:
  struct Snapshot {
    PixelBuffer picture;
    double delayMs = 0;
    std::uint64_t number = 0;
  };
  struct Frame {
    Bytes payload;
  };
  using Item = std::variant<Snapshot, Frame>;
  bool enqueue(Item item);
  void run();

  std::optional<std::filesystem::path> snapshots_;
  std::ofstream record_;
  std::function<void(const Written&)> onWritten_;
  std::function<void(const std::string&)> onError_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  bool stopping_ = false;
  std::uint64_t skipped_ = 0;
  std::uint64_t snapshotCount_ = 0;
  std::thread thread_;
};

}  // namespace qx::cli

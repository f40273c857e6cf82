/*
 * Takes decoded pictures and raw stream payloads from the client and writes them to disk on one
 * background thread, in the order they were queued. snapshot() and frame() only wrap their input
 * and pass it to enqueue(), which never waits for the disk; run() takes items off the queue and
 * does the encoding and writing outside the lock. The queue, the counters and the stop flag share
 * mutex_.
 */
#include "controller/headless/FrameRecorder.hpp"

#include <cstdio>

#include "kit/media/FramePayload.hpp"
#include "kit/media/HevcFormat.hpp"
#include "platform/video/PngWriter.hpp"

namespace qx::cli {

FrameRecorder::FrameRecorder(std::optional<std::filesystem::path> snapshots, std::optional<std::filesystem::path> record,
                             std::function<void(const Written&)> onWritten,
                             std::function<void(const std::string&)> onError)
    : snapshots_(std::move(snapshots)), onWritten_(std::move(onWritten)), onError_(std::move(onError)) {
  if (record) {
    record_.open(*record, std::ios::binary | std::ios::trunc);
    if (!record_ && onError_) onError_("cannot write " + record->string());
  }
  // Started last, because run() uses the members and the record file set up above.
  thread_ = std::thread([this] { run(); });
}

FrameRecorder::~FrameRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool FrameRecorder::enqueue(Item item) {
  {
    std::lock_guard lock(mutex_);
    if (items_.size() >= maxWaiting) {
      skipped_ += 1;
      return false;
    }
    items_.push_back(std::move(item));
  }
  wake_.notify_one();
  return true;
}

void FrameRecorder::snapshot(const PixelBuffer& picture, double delayMs) {
  if (!snapshots_) return;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // Numbered before queueing, so a skipped snapshot leaves a gap: if the second is skipped,
    // frame-000001.png is followed by frame-000003.png.
    number = ++snapshotCount_;
  }
  enqueue(Snapshot{picture, delayMs, number});
}

void FrameRecorder::frame(ByteView payload) {
  if (!record_.is_open()) return;
  // The view does not own its bytes, so they are copied before the other thread reads them.
  enqueue(Frame{Bytes(payload.begin(), payload.end())});
}

std::uint64_t FrameRecorder::skipped() const {
  std::lock_guard lock(mutex_);
  return skipped_;
}

void FrameRecorder::run() {
  PngWriter png;
  static const std::uint8_t startCode[4] = {0, 0, 0, 1};
  while (true) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
      // The wait ends with an empty queue only when stopping, so items still queued at destruction
      // are written first.
      if (items_.empty()) break;
      item = std::move(items_.front());
      items_.pop_front();
    }
    if (auto* s = std::get_if<Snapshot>(&item)) {
      char name[32];
      std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(s->number));
      const auto path = *snapshots_ / name;
      auto written = png.write(s->picture, path);
      if (!written) {
        if (onError_) onError_("snapshot: " + written.error());
      } else if (onWritten_) {
        onWritten_(Written{path, s->picture.width(), s->picture.height(), s->delayMs});
      }
    } else if (auto* f = std::get_if<Frame>(&item)) {
      auto unpacked = FramePayload::unpack(f->payload);
      if (!unpacked) continue;
      auto body = HevcFormat::toAnnexB(unpacked->body);
      if (!body) continue;
      // Parameter sets go ahead of the body that needs them, each behind its own start code.
      for (const Bytes& set : unpacked->parameterSets) {
        record_.write(reinterpret_cast<const char*>(startCode), 4);
        record_.write(reinterpret_cast<const char*>(set.data()), static_cast<std::streamsize>(set.size()));
      }
      record_.write(reinterpret_cast<const char*>(body->data()), static_cast<std::streamsize>(body->size()));
    }
  }
  record_.flush();
}

}  // namespace qx::cli

/*
 * Lays out, allocates and recycles picture memory. layout() is the single source of strides and
 * plane offsets, used for sizing, for plain allocations and for pooled ones, and wrap() ties the
 * planes to a shared owner whose deleter decides where the memory goes. A pool and its buffers
 * share a mutex-guarded Shelf of free blocks, so a buffer can be released on another thread or
 * after the pool is gone.
 */
#include "platform/video/PixelBuffer.hpp"

#include <new>
#include <stdexcept>

namespace qx {
namespace {

constexpr std::size_t alignment = 64;

// Rounds up to a multiple of 64: 33 gives 64, 64 stays 64, and 132 (33 BGRA pixels) gives 192.
int alignUp(int value) {
  return static_cast<int>((static_cast<std::size_t>(value) + alignment - 1) / alignment * alignment);
}

struct Block {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Throws std::bad_alloc on failure. Memory from here must go back through freeBytes(), because
// aligned new needs the matching aligned delete.
std::uint8_t* allocateBytes(std::size_t size) {
  return static_cast<std::uint8_t*>(::operator new(size, std::align_val_t{alignment}));
}

void freeBytes(std::uint8_t* data) { ::operator delete(data, std::align_val_t{alignment}); }

}  // namespace

const char* pixelFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::bgra:
      return "bgra";
    case PixelFormat::i420:
      return "i420";
    case PixelFormat::i444:
      return "i444";
  }
  return "bgra";
}

int PixelBuffer::planeCount() const {
  if (empty()) {
    return 0;
  }
  return format_ == PixelFormat::bgra ? 1 : 3;
}

int PixelBuffer::planeWidth(int i) const {
  // Rounds up so that an odd last column keeps its chroma sample: 33 luma samples have 17 chroma
  // samples.
  if (format_ == PixelFormat::i420 && i > 0) {
    return (width_ + 1) / 2;
  }
  return width_;
}

int PixelBuffer::planeHeight(int i) const {
  if (format_ == PixelFormat::i420 && i > 0) {
    return (height_ + 1) / 2;
  }
  return height_;
}

void PixelBuffer::layout(PixelFormat format, int width, int height, std::uint8_t* base,
                         std::array<std::uint8_t*, maxPlanes>& planes, std::array<int, maxPlanes>& strides) {
  // With a null base only the strides are filled in, which is how storageSize() uses it. For i420
  // at 33 × 7 every stride is 64, so the planes start at 0, 64 · 7 = 448 and 448 + 64 · 4 = 704.
  planes = {};
  strides = {};
  if (format == PixelFormat::bgra) {
    strides[0] = alignUp(width * 4);
    planes[0] = base;
    return;
  }
  const int cw = format == PixelFormat::i420 ? (width + 1) / 2 : width;
  const int ch = format == PixelFormat::i420 ? (height + 1) / 2 : height;
  strides = {alignUp(width), alignUp(cw), alignUp(cw)};
  planes[0] = base;
  planes[1] = base == nullptr ? nullptr : planes[0] + static_cast<std::size_t>(strides[0]) * static_cast<std::size_t>(height);
  planes[2] = base == nullptr ? nullptr : planes[1] + static_cast<std::size_t>(strides[1]) * static_cast<std::size_t>(ch);
}

std::size_t PixelBuffer::storageSize(PixelFormat format, int width, int height) {
  std::array<std::uint8_t*, maxPlanes> planes{};
  std::array<int, maxPlanes> strides{};
  layout(format, width, height, nullptr, planes, strides);
  const auto h = static_cast<std::size_t>(height);
  if (format == PixelFormat::bgra) {
    return static_cast<std::size_t>(strides[0]) * h;
  }
  const auto ch = static_cast<std::size_t>(format == PixelFormat::i420 ? (height + 1) / 2 : height);
  // For i420 at 33 × 7 this is 64 · 7 + 128 · 4 = 960 bytes. It has to agree with the offsets in
  // layout(), or the last plane would run past the block.
  return static_cast<std::size_t>(strides[0]) * h + static_cast<std::size_t>(strides[1] + strides[2]) * ch;
}

PixelBuffer PixelBuffer::allocate(PixelFormat format, int width, int height) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("PixelBuffer::allocate: empty size");
  }
  const std::size_t size = storageSize(format, width, height);
  std::uint8_t* base = allocateBytes(size);
  std::shared_ptr<void> storage(base, [](void* p) { freeBytes(static_cast<std::uint8_t*>(p)); });
  std::array<std::uint8_t*, maxPlanes> planes{};
  std::array<int, maxPlanes> strides{};
  layout(format, width, height, base, planes, strides);
  return wrap(format, width, height, planes, strides, std::move(storage));
}

PixelBuffer PixelBuffer::wrap(PixelFormat format, int width, int height, std::array<std::uint8_t*, maxPlanes> planes,
                              std::array<int, maxPlanes> strides, std::shared_ptr<void> storage) {
  // empty() looks only at storage, so wrapping planes with a null owner gives a buffer that counts
  // as empty.
  PixelBuffer b;
  b.format_ = format;
  b.width_ = width;
  b.height_ = height;
  b.planes_ = planes;
  b.strides_ = strides;
  b.storage_ = std::move(storage);
  return b;
}

// State shared by the pool and the deleters of its buffers. The last of them to let go destroys
// it, so the destructor needs no lock, and it frees the blocks still waiting.
struct PixelPool::Shelf {
  std::mutex mutex;
  std::vector<Block> free;
  std::size_t maxFree = 4;
  bool open = true;

  ~Shelf() {
    for (const Block& b : free) {
      freeBytes(b.data);
    }
  }

  // Keeps the block while the pool lives and there is room; otherwise frees it, after the lock is
  // released.
  void giveBack(Block b) {
    {
      std::lock_guard lock(mutex);
      if (open && free.size() < maxFree) {
        free.push_back(b);
        return;
      }
    }
    freeBytes(b.data);
  }
};

PixelPool::PixelPool(PixelFormat format, int width, int height, std::size_t maxFree)
    : format_(format), width_(width), height_(height), shelf_(std::make_shared<Shelf>()) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("PixelPool: empty size");
  }
  shelf_->maxFree = maxFree;
}

PixelPool::~PixelPool() {
  // Only marks the shelf closed; waiting blocks are freed with the shelf itself. The guard unlocks
  // at the end of this body, before the shelf_ member is released, so the mutex still exists.
  std::lock_guard lock(shelf_->mutex);
  shelf_->open = false;
}

std::size_t PixelPool::freeCount() const {
  std::lock_guard lock(shelf_->mutex);
  return shelf_->free.size();
}

PixelBuffer PixelPool::take() {
  Block block;
  {
    std::lock_guard lock(shelf_->mutex);
    if (!shelf_->free.empty()) {
      // The block returned last is reused first, with its old pixels still in it; callers must
      // overwrite the whole picture.
      block = shelf_->free.back();
      shelf_->free.pop_back();
    }
  }
  // Nothing was waiting, so a new block is allocated outside the lock. There is no cap on buffers
  // in use, only on free ones.
  if (block.data == nullptr) {
    block.size = PixelBuffer::storageSize(format_, width_, height_);
    block.data = allocateBytes(block.size);
  }
  // The deleter holds the shelf, not the pool: a buffer released after the pool died frees itself.
  std::shared_ptr<Shelf> shelf = shelf_;
  std::shared_ptr<void> storage(block.data, [shelf, size = block.size](void* p) {
    shelf->giveBack(Block{static_cast<std::uint8_t*>(p), size});
  });
  std::array<std::uint8_t*, PixelBuffer::maxPlanes> planes{};
  std::array<int, PixelBuffer::maxPlanes> strides{};
  PixelBuffer::layout(format_, width_, height_, block.data, planes, strides);
  return PixelBuffer::wrap(format_, width_, height_, planes, strides, std::move(storage));
}

}  // namespace qx

/*
 * Manages a fixed set of equally sized image segments, held in server-made shared memory, SysV
 * shared memory or plain heap memory as the mode and the server allow. An index travels from
 * acquire() to either release() or wrap(); a wrapped one comes back when the last reference to its
 * storage goes. The free list has its own lock and lives apart from the pool, so buffers may be
 * dropped on other threads and may outlive the pool. The connection belongs to the caller and must
 * still be open when the pool is destroyed.
 */
#include "platform/capture/ShmImagePool.hpp"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

namespace qx {

struct ShmImagePool::Segment {
  enum class Kind { mapped, sysv, heap } kind = Kind::heap;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t seg = 0;  // xcb id, 0 when not attached
  int shmid = -1;

  // Gives the local memory back in the way it was obtained; detaching on the X side is left to the
  // pool, because a segment may outlive the connection.
  ~Segment() {
    switch (kind) {
      case Kind::mapped:
        if (data != nullptr) {
          ::munmap(data, size);
        }
        break;
      case Kind::sysv:
        if (data != nullptr) {
          ::shmdt(data);
        }
        break;
      case Kind::heap:
        ::operator delete(data, std::align_val_t{64});
        break;
    }
  }
};

// Owned by the pool and held only weakly by wrapped buffers. An index in the list is free; one
// missing from it is in use.
struct ShmImagePool::Shelf {
  std::mutex mutex;
  std::vector<int> free;
};

namespace {

bool shmVersionAtLeast(xcb_connection_t* c, int major, int minor) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
  if (ext == nullptr || ext->present == 0) {
    return false;
  }
  xcb_generic_error_t* error = nullptr;
  xcb_shm_query_version_reply_t* v = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), &error);
  std::free(error);
  if (v == nullptr) {
    return false;
  }
  const bool ok = v->major_version > major || (v->major_version == major && v->minor_version >= minor);
  std::free(v);
  return ok;
}

// The server allocates the memory and passes back a file descriptor, which is mapped here. Once
// the server has made the segment, each failure has to detach it again.
std::shared_ptr<ShmImagePool::Segment> serverSegment(xcb_connection_t* c, std::size_t bytes) {
  auto s = std::make_shared<ShmImagePool::Segment>();
  const std::uint32_t seg = xcb_generate_id(c);
  xcb_generic_error_t* error = nullptr;
  xcb_shm_create_segment_reply_t* reply =
      xcb_shm_create_segment_reply(c, xcb_shm_create_segment(c, seg, static_cast<std::uint32_t>(bytes), 0), &error);
  std::free(error);
  if (reply == nullptr) {
    return nullptr;
  }
  int* fds = xcb_shm_create_segment_reply_fds(c, reply);
  // The descriptors lie inside the reply, so the value is taken before the reply is freed.
  const int fd = reply->nfd == 1 ? fds[0] : -1;
  std::free(reply);
  if (fd < 0) {
    xcb_shm_detach(c, seg);
    return nullptr;
  }
  // The mapping stays valid after the descriptor is closed.
  void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    xcb_shm_detach(c, seg);
    return nullptr;
  }
  s->kind = ShmImagePool::Segment::Kind::mapped;
  s->data = static_cast<std::uint8_t*>(map);
  s->size = bytes;
  s->seg = seg;
  return s;
}

std::shared_ptr<ShmImagePool::Segment> sysvSegment(xcb_connection_t* c, std::size_t bytes) {
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) {
    return nullptr;
  }
  void* addr = ::shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  auto s = std::make_shared<ShmImagePool::Segment>();
  s->kind = ShmImagePool::Segment::Kind::sysv;
  s->data = static_cast<std::uint8_t*>(addr);
  s->size = bytes;
  s->shmid = id;
  const std::uint32_t seg = xcb_generate_id(c);
  // The checked request waits for the server's answer, so the server is attached before the
  // segment is marked for removal. On refusal s goes out of scope and detaches our side.
  xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0));
  // Marked for removal at once: it goes away with its last attachment, ours or the server's.
  ::shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    return nullptr;
  }
  s->seg = seg;
  return s;
}

std::shared_ptr<ShmImagePool::Segment> heapSegment(std::size_t bytes) {
  auto s = std::make_shared<ShmImagePool::Segment>();
  s->kind = ShmImagePool::Segment::Kind::heap;
  // The alignment has to match the one given to operator delete in ~Segment.
  s->data = static_cast<std::uint8_t*>(::operator new(bytes, std::align_val_t{64}));
  s->size = bytes;
  return s;
}

}  // namespace

std::unique_ptr<ShmImagePool> ShmImagePool::create(xcb_connection_t* c, std::size_t bytes, int count, ShmMode mode) {
  if (c == nullptr || bytes == 0 || count <= 0) {
    return nullptr;
  }
  std::unique_ptr<ShmImagePool> pool(new ShmImagePool());
  pool->connection_ = c;
  pool->bytes_ = bytes;
  pool->shelf_ = std::make_shared<Shelf>();
  ShmMode chosen = mode;
  if (mode == ShmMode::automatic) {
    // MIT-SHM 1.2 selects server segments, 1.1 SysV and anything less the heap. The value
    // automatic stays in use to mean server segments.
    chosen = shmVersionAtLeast(c, 1, 2) ? ShmMode::automatic : shmVersionAtLeast(c, 1, 1) ? ShmMode::sysv : ShmMode::none;
  } else if (mode == ShmMode::sysv && !shmVersionAtLeast(c, 1, 1)) {
    return nullptr;
  }
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<Segment> s;
    if (chosen == ShmMode::automatic) {
      s = serverSegment(c, bytes);
      // Only the first segment may switch the kind, so a pool never mixes kinds. A later refusal,
      // or a SysV one, makes the whole creation fail.
      if (!s && i == 0) {
        chosen = ShmMode::sysv;  // server segments refused (e.g. no fd passing): try SysV
      }
    }
    if (!s && chosen == ShmMode::sysv) {
      s = sysvSegment(c, bytes);
    }
    if (!s && chosen == ShmMode::none) {
      s = heapSegment(bytes);
    }
    if (!s) {
      return nullptr;  // the destructor detaches what was made
    }
    pool->segments_.push_back(std::move(s));
    pool->shelf_->free.push_back(i);
    pool->mode_ = chosen;
  }
  return pool;
}

ShmImagePool::~ShmImagePool() {
  for (const auto& s : segments_) {
    if (s->seg != 0 && connection_ != nullptr && xcb_connection_has_error(connection_) == 0) {
      xcb_shm_detach(connection_, s->seg);
    }
  }
  if (connection_ != nullptr) {
    // Detach requests sit in xcb's output buffer until flushed.
    xcb_flush(connection_);
  }
  std::lock_guard lock(shelf_->mutex);
  shelf_->free.clear();
}

// Takes the index returned last: a new pool of three gives 2, then 1, then 0, then nothing until
// one comes back.
std::optional<int> ShmImagePool::acquire() {
  std::lock_guard lock(shelf_->mutex);
  if (shelf_->free.empty()) {
    return std::nullopt;
  }
  const int i = shelf_->free.back();
  shelf_->free.pop_back();
  return i;
}

// For an acquired index that was not wrapped. Returning it twice would put it in the list twice
// and hand one segment to two users.
void ShmImagePool::release(int index) {
  std::lock_guard lock(shelf_->mutex);
  shelf_->free.push_back(index);
}

std::uint32_t ShmImagePool::xcbSegment(int index) const { return segments_.at(static_cast<std::size_t>(index))->seg; }

std::uint8_t* ShmImagePool::memory(int index) const { return segments_.at(static_cast<std::size_t>(index))->data; }

std::size_t ShmImagePool::freeCount() const {
  std::lock_guard lock(shelf_->mutex);
  return shelf_->free.size();
}

std::vector<int> ShmImagePool::sysvIds() const {
  std::vector<int> ids;
  for (const auto& s : segments_) {
    if (s->shmid >= 0) {
      ids.push_back(s->shmid);
    }
  }
  return ids;
}

PixelBuffer ShmImagePool::wrap(int index, int width, int height, int stride) {
  std::shared_ptr<Segment> segment = segments_.at(static_cast<std::size_t>(index));
  std::weak_ptr<Shelf> shelf = shelf_;
  // The buffer keeps its segment mapped; the index goes back only to a pool still alive.
  std::shared_ptr<void> storage(segment->data, [segment, shelf, index](void*) {
    // With the pool gone, lock() yields nothing and only the captured segment is let go, which
    // frees its memory.
    if (auto s = shelf.lock()) {
      std::lock_guard lock(s->mutex);
      s->free.push_back(index);
    }
  });
  std::array<std::uint8_t*, PixelBuffer::maxPlanes> planes{segment->data, nullptr, nullptr};
  std::array<int, PixelBuffer::maxPlanes> strides{stride, 0, 0};
  return PixelBuffer::wrap(PixelFormat::bgra, width, height, planes, strides, std::move(storage));
}

}  // namespace qx

/*
 * Turns a BGRA picture into PNG bytes and, on request, into a file. write() calls encode(), which
 * has prepare() open the libavcodec objects or reuse those already open for the same size, repacks
 * the pixels into the writer's one RGB frame and takes one packet back. Failures travel up as text
 * in std::expected, and write() touches the disk only once the encoding has succeeded.
 */
#include "platform/video/PngWriter.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx {
namespace {

std::string avText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

}  // namespace

PngWriter::PngWriter() = default;

PngWriter::~PngWriter() { release(); }

void PngWriter::release() {
  // The libavcodec and libavutil free functions accept null and set the pointer they are given to
  // null, so this works on a half-built state and may run twice.
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  width_ = height_ = 0;
}

bool PngWriter::prepare(int width, int height) {
  // A non-null context_ stands for a fully opened encoder, which is why each failure below goes
  // through release().
  if (context_ != nullptr && width == width_ && height == height_) return true;
  release();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) return false;
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    release();
    return false;
  }
  context_->width = width;
  context_->height = height;
  context_->pix_fmt = AV_PIX_FMT_RGB24;
  context_->time_base = AVRational{1, 1};
  context_->compression_level = 3;  // snapshots of a running stream: speed over the last bytes
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    release();
    return false;
  }
  frame_->format = AV_PIX_FMT_RGB24;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_, 0) < 0) {
    release();
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> PngWriter::encode(const PixelBuffer& bgra) {
  if (bgra.empty() || bgra.format() != PixelFormat::bgra || bgra.width() <= 0 || bgra.height() <= 0) {
    return std::unexpected(std::string("not a BGRA picture"));
  }
  if (!prepare(bgra.width(), bgra.height())) return std::unexpected(std::string("the PNG encoder cannot be opened"));
  // The encoder may still hold a reference to the last picture's buffer; this swaps in a new
  // buffer then, so data and linesize must be read after it.
  if (const int e = av_frame_make_writable(frame_); e < 0) return std::unexpected("the PNG encoder: " + avText(e));
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* in = bgra.plane(0) + static_cast<std::ptrdiff_t>(y) * bgra.stride(0);
    std::uint8_t* out = frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0];
    for (int x = 0; x < width_; ++x, in += 4, out += 3) {
      // Swaps the channel order and drops alpha: the bytes 10, 20, 30, 255 become 30, 20, 10.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  int e = avcodec_send_frame(context_, frame_);
  if (e < 0) return std::unexpected("the PNG encoder refused the picture: " + avText(e));
  e = avcodec_receive_packet(context_, packet_);
  if (e < 0) return std::unexpected("the PNG encoder gave nothing: " + avText(e));
  // The packet owns its data, so the bytes are copied out before the unref.
  std::vector<std::uint8_t> bytes(packet_->data, packet_->data + packet_->size);
  av_packet_unref(packet_);
  return bytes;
}

std::expected<void, std::string> PngWriter::write(const PixelBuffer& bgra, const std::filesystem::path& path) {
  auto bytes = encode(bgra);
  if (!bytes) return std::unexpected(bytes.error());
  // Staying in the target's folder keeps the rename within one filesystem, where it replaces the
  // target in one step.
  const std::filesystem::path temporary = path.string() + ".partial";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("cannot write " + temporary.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink may overwrite errno.
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected("cannot write " + temporary.string() + ": " + std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that came late, so the rename happens only after it succeeds.
  if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected("cannot write " + path.string() + ": " + std::strerror(error));
  }
  return {};
}

}  // namespace qx

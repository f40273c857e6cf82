#pragma once
// The byte form of a touch script, shared by the touch_sequences target and its seed maker.
// Header: the acceleration (4 doubles), the strip (4 doubles), the scroll speed (1 double) and a
// flag byte (1: a strip, 2: inverted scrolling). Then operations: an op byte and its arguments,
// doubles as their 8 raw bytes (NaN, infinities and huge values included).
#include <cstdint>
#include <cstring>
#include <vector>

namespace qx::touchscript {

enum Op : std::uint8_t {
  began,         // id, x, y, t, position x, position y (u16 each)
  moved,         // id, x, y, t, position x, position y
  ended,         // id, cancelled, x, y, t, position x, position y
  tick,          // t
  checkHold,     // t
  abandon,       //
  reset,         //
  stopMomentum,  //
  geometry,      // picture w, h; view x, y, w, h; position x, y
  accelerate,    // dx, dy, dt, speed
  opCount
};

constexpr std::uint8_t hasStrip = 1;
constexpr std::uint8_t inverted = 2;

class Writer {
 public:
  Writer& byte(std::uint8_t b) {
    bytes.push_back(b);
    return *this;
  }
  Writer& real(double v) {
    std::uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    bytes.insert(bytes.end(), raw, raw + 8);
    return *this;
  }
  Writer& u16(std::uint16_t v) { return byte(std::uint8_t(v & 0xFF)).byte(std::uint8_t(v >> 8)); }

  Writer& header(double sensitivity, double acceleration, double low, double high, bool strip, bool invert) {
    real(sensitivity).real(acceleration).real(low).real(high);
    real(0).real(0).real(80).real(1000);
    real(1);
    return byte(std::uint8_t((strip ? hasStrip : 0) | (invert ? inverted : 0)));
  }
  Writer& touch(Op op, std::uint8_t id, double x, double y, double t) {
    byte(op).byte(id);
    if (op == ended) byte(0);
    return real(x).real(y).real(t).u16(std::uint16_t(x)).u16(std::uint16_t(y));
  }
  Writer& cancel(std::uint8_t id, double t) {
    return byte(ended).byte(id).byte(1).real(0).real(0).real(t).u16(0).u16(0);
  }
  Writer& at(Op op, double t) { return byte(op).real(t); }

  std::vector<std::uint8_t> bytes;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  double real() {
    std::uint8_t raw[8] = {};
    for (auto& b : raw) b = byte();
    double v;
    std::memcpy(&v, raw, 8);
    return v;
  }
  std::uint16_t u16() {
    const std::uint8_t lo = byte();
    return std::uint16_t(lo | (byte() << 8));
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace qx::touchscript

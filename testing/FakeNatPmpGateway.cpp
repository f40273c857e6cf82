#include "testing/FakeNatPmpGateway.hpp"

#include "testing/Wait.hpp"

namespace qx::testing {
namespace {
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
}  // namespace

FakeNatPmpGateway::FakeNatPmpGateway()
    : socket_(UdpEndpoint::loopback()), address_(socket_.address()), epochStart_(std::chrono::steady_clock::now()) {
  thread_ = std::thread([this] { run(); });
}

FakeNatPmpGateway::~FakeNatPmpGateway() {
  stop_ = true;
  thread_.join();
}

void FakeNatPmpGateway::setBehaviour(const Behaviour& behaviour) {
  std::lock_guard lock(mutex_);
  if (behaviour.epochBase != behaviour_.epochBase) epochStart_ = std::chrono::steady_clock::now();
  behaviour_ = behaviour;
}

std::vector<FakeNatPmpGateway::Request> FakeNatPmpGateway::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeNatPmpGateway::count(bool (Request::*kind)() const) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : requests_) n += (r.*kind)() ? 1 : 0;
  return n;
}

bool FakeNatPmpGateway::waitFor(const std::function<bool(const std::vector<Request>&)>& predicate,
                                std::chrono::milliseconds timeout) {
  return qx::testing::waitFor([&] { return predicate(requests()); }, timeout);
}

void FakeNatPmpGateway::sendFromGateway(std::span<const std::uint8_t> datagram, const PeerAddress& to) {
  socket_.send(datagram, to);
}

Bytes FakeNatPmpGateway::answer(const Bytes& request, const Behaviour& b, std::uint32_t epoch) const {
  Bytes out{0};
  if (request.size() == 2 && request[0] == 0 && request[1] == 0) {
    out.push_back(128);
    put16(out, b.result);
    put32(out, epoch);
    out.insert(out.end(), b.external.begin(), b.external.end());
    return out;
  }
  if (request.size() == 12 && request[0] == 0 && request[1] == 1) {
    const std::uint32_t requested = (std::uint32_t{request[8]} << 24) | (std::uint32_t{request[9]} << 16) |
                                    (std::uint32_t{request[10]} << 8) | request[11];
    const std::uint16_t internal = static_cast<std::uint16_t>((request[4] << 8) | request[5]);
    std::uint16_t external = static_cast<std::uint16_t>((request[6] << 8) | request[7]);
    if (external == 0) external = internal;
    const std::uint32_t lifetime = requested == 0 ? 0 : b.lifetime.value_or(requested);
    out.push_back(129);
    put16(out, b.result);
    put32(out, epoch);
    put16(out, internal);
    put16(out, requested == 0 ? 0 : external);
    put32(out, lifetime);
    return out;
  }
  return {};
}

void FakeNatPmpGateway::run() {
  while (!stop_) {
    auto datagram = socket_.receive(std::chrono::milliseconds(20));
    if (!datagram) continue;
    Behaviour b;
    std::uint32_t epoch = 0;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({datagram->first, datagram->second, std::chrono::steady_clock::now()});
      b = behaviour_;
      epoch = b.epochBase + static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                           std::chrono::steady_clock::now() - epochStart_)
                                                           .count());
    }
    if (b.silent) continue;
    const Bytes reply = answer(datagram->first, b, epoch);
    if (!reply.empty()) socket_.send(reply, datagram->second);
  }
}

}  // namespace qx::testing

#include "kit/controller/RealTransport.hpp"

#include <chrono>
#include <deque>
#include <utility>

#include "kit/media/VideoDecoder.hpp"
#include "kit/protocol/PeerAddress.hpp"
#include "kit/protocol/UDPSocket.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx {

namespace {

// A UDP socket that takes datagrams only from the dialled peer.
class SocketConnection final : public DatagramConnection {
 public:
  SocketConnection(Queue& queue, const Endpoint& to, const ConnectionOptions& options)
      : queue_(queue), to_(to), options_(options) {}
  ~SocketConnection() override { cancel(); }

  void start(Handlers handlers) override {
    handlers_ = std::move(handlers);
    std::optional<PeerAddress> peer = PeerAddress::fromHost(to_.address().host, to_.address().port);
    if (!peer) peer = UDPSocket::resolve(to_.address().host, to_.address().port);
    int error = 0;
    if (!peer) {
      error = EHOSTUNREACH;
    } else if (options_.loopbackOnly && !peer->isLoopback()) {
      error = EPERM;
    }
    if (error == 0) {
      const std::uint8_t any4[4] = {0, 0, 0, 0};
      const std::uint8_t lo4[4] = {127, 0, 0, 1};
      std::uint8_t lo6[16] = {};
      lo6[15] = 1;
      std::optional<PeerAddress> bind;
      if (peer->isIPv4()) {
        bind = PeerAddress::make(options_.loopbackOnly ? lo4 : any4, 0);
      } else if (options_.loopbackOnly) {
        bind = PeerAddress::make(lo6, 0);
      }
      auto socket = UDPSocket::make(bind, queue_);
      if (!socket) {
        error = socket.error().value();
      } else {
        socket_ = std::move(*socket);
        peer_ = *peer;
        auto state = alive_;
        auto* self = this;
        socket_->setOnDatagram([state, self](Bytes datagram, const PeerAddress& sender) {
          if (!*state || !self->peer_ || !(sender == *self->peer_)) return;
          if (self->handlers_.datagram) self->handlers_.datagram(std::move(datagram));
        });
      }
    }
    auto state = alive_;
    auto handler = handlers_.state;
    const DatagramConnection::StateChange change{error == 0 ? State::ready : State::failed, error, false};
    queue_.async([state, handler, change] {
      if (*state && handler) handler(change);
    });
  }

  void send(ByteView datagram) override {
    if (socket_ && peer_ && *alive_) socket_->send(datagram, *peer_);
  }
  void sendThenCancel(ByteView datagram) override {
    send(datagram);
    cancel();
  }
  void cancel() override {
    *alive_ = false;
    if (socket_) socket_->close();
  }

 private:
  Queue& queue_;
  Endpoint to_;
  ConnectionOptions options_;
  Handlers handlers_;
  std::shared_ptr<UDPSocket> socket_;
  std::optional<PeerAddress> peer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class IdleBrowser final : public HostBrowser {
 public:
  void cancel() override {}
};

class IdleWatcher final : public PathWatcher {
 public:
  void cancel() override {}
};

class KitDecoder final : public FrameDecoder {
 public:
  explicit KitDecoder(PictureHandler onPicture)
      : decoder_([onPicture = std::move(onPicture)](PixelBuffer picture, std::uint64_t captureNs) {
          if (onPicture) onPicture(std::move(picture), captureNs);
        }) {}
  Result decode(ByteView payload, std::uint64_t captureNs) override {
    const auto start = std::chrono::steady_clock::now();
    Result result;
    result.picture = decoder_.decode(payload, captureNs);
    result.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
  }

 private:
  VideoDecoder decoder_;
};

}  // namespace

ConnectionFactory realConnectionFactory() {
  return [](Queue& queue, const Endpoint& to, const ConnectionOptions& options) -> std::unique_ptr<DatagramConnection> {
    return std::make_unique<SocketConnection>(queue, to, options);
  };
}

BrowserFactory realBrowserFactory() {
  return [](Queue&, bool, BrowserHandlers) -> std::unique_ptr<HostBrowser> { return std::make_unique<IdleBrowser>(); };
}

PathWatcherFactory realPathWatcherFactory() {
  return [](Queue&, std::function<void(std::string)>) -> std::unique_ptr<PathWatcher> {
    return std::make_unique<IdleWatcher>();
  };
}

DecoderFactory realDecoderFactory() {
  return [](FrameDecoder::PictureHandler onPicture) -> std::unique_ptr<FrameDecoder> {
    return std::make_unique<KitDecoder>(std::move(onPicture));
  };
}

}  // namespace qx

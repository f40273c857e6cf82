#include "kit/service/NetListener.hpp"

#include "platform/net/UdpListener.hpp"

namespace qx {
namespace {

class NetConnection final : public ServiceConnection, public std::enable_shared_from_this<NetConnection> {
 public:
  explicit NetConnection(std::shared_ptr<net::UdpConnection> connection) : connection_(std::move(connection)) {}

  std::uint64_t id() const override { return connection_->id(); }
  std::string remoteText() const override { return connection_->remoteText(); }
  std::optional<std::string> interfaceName() const override { return connection_->interfaceName(); }
  void start(std::function<void(Bytes)> onDatagram, std::function<void()> onClosed) override {
    onDatagram_ = std::move(onDatagram);
    connection_->start(std::move(onClosed));
    arm();
  }
  void send(ByteView datagram) override { connection_->send(datagram); }
  void sendThenCancel(ByteView datagram) override { connection_->sendThenCancel(datagram); }
  void cancel() override { connection_->cancel(); }

 private:
  void arm() {
    std::weak_ptr<NetConnection> weak = weak_from_this();
    connection_->receive([weak](net::UdpConnection::Bytes datagram) {
      auto self = weak.lock();
      if (!self || self->connection_->isCancelled()) return;
      // onDatagram_ is set once, before the first receive: no copy per datagram.
      self->onDatagram_(std::move(datagram));
      if (!self->connection_->isCancelled()) self->arm();
    });
  }

  std::shared_ptr<net::UdpConnection> connection_;
  std::function<void(Bytes)> onDatagram_;
};

class NetListener final : public ServiceListener {
 public:
  explicit NetListener(std::unique_ptr<net::UdpListener> listener) : listener_(std::move(listener)) {}
  ~NetListener() override { cancel(); }
  void cancel() override { listener_->cancel(); }

 private:
  std::unique_ptr<net::UdpListener> listener_;
};

}  // namespace

std::expected<std::unique_ptr<ServiceListener>, std::string> makeNetListener(Queue& queue,
                                                                              const ListenerOptions& options,
                                                                              ListenerHandlers handlers) {
  auto listener = net::UdpListener::create(queue, net::UdpListener::Options{options.port, options.loopbackOnly});
  if (!listener) return std::unexpected(listener.error().description);
  net::UdpListener::Handlers h;
  h.ready = std::move(handlers.ready);
  auto failed = std::move(handlers.failed);
  h.failed = [failed](const net::NetError& error) { failed(error.description); };
  auto connection = std::move(handlers.connection);
  h.newConnection = [connection](std::shared_ptr<net::UdpConnection> c) {
    connection(std::make_shared<NetConnection>(std::move(c)));
  };
  (*listener)->start(std::move(h));
  return std::unique_ptr<ServiceListener>(new NetListener(std::move(*listener)));
}

}  // namespace qx

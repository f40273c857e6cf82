#include "kit/service/SocketListener.hpp"

#include <atomic>
#include <deque>
#include <unordered_map>

#include "kit/protocol/UDPSocket.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx {
namespace {

std::atomic<std::uint64_t> nextConnectionID{1};

// A connection holds at most this many datagrams until it is started.
constexpr std::size_t maxEarly = 64;

struct ListenerState;

class SocketConnection final : public ServiceConnection {
 public:
  SocketConnection(std::weak_ptr<ListenerState> listener, PeerAddress remote)
      : id_(nextConnectionID++), listener_(std::move(listener)), remote_(remote) {}

  std::uint64_t id() const override { return id_; }
  std::string remoteText() const override { return remote_.ipText(); }
  std::optional<std::string> interfaceName() const override { return std::nullopt; }
  void start(std::function<void(Bytes)> onDatagram, std::function<void()> onClosed) override;
  void send(ByteView datagram) override;
  void sendThenCancel(ByteView datagram) override {
    send(datagram);
    cancel();
  }
  void cancel() override;

  // From the listener.
  void deliver(Bytes datagram) {
    if (closed_) return;
    if (!onDatagram_) {
      if (early_.size() < maxEarly) early_.push_back(std::move(datagram));
      return;
    }
    auto handler = onDatagram_;  // the handler may cancel this connection
    handler(std::move(datagram));
  }
  void close() {
    if (closed_) return;
    closed_ = true;
    early_.clear();
    auto closed = std::move(onClosed_);
    onDatagram_ = nullptr;
    if (closed) closed();
  }
  const PeerAddress& remote() const { return remote_; }

 private:
  const std::uint64_t id_;
  std::weak_ptr<ListenerState> listener_;
  const PeerAddress remote_;
  std::function<void(Bytes)> onDatagram_;
  std::function<void()> onClosed_;
  std::deque<Bytes> early_;
  bool closed_ = false;
};

struct ListenerState : std::enable_shared_from_this<ListenerState> {
  std::shared_ptr<UDPSocket> socket;
  ListenerHandlers handlers;
  std::unordered_map<PeerAddress, std::shared_ptr<SocketConnection>> connections;
  bool cancelled = false;

  void datagram(Bytes bytes, const PeerAddress& from) {
    if (cancelled) return;
    auto it = connections.find(from);
    if (it == connections.end()) {
      auto connection = std::make_shared<SocketConnection>(weak_from_this(), from);
      connections.emplace(from, connection);
      connection->deliver(std::move(bytes));
      handlers.connection(connection);
      return;
    }
    auto connection = it->second;
    connection->deliver(std::move(bytes));
  }

  void forget(const SocketConnection& connection) {
    auto it = connections.find(connection.remote());
    if (it != connections.end() && it->second.get() == &connection) connections.erase(it);
  }

  void cancel() {
    if (cancelled) return;
    cancelled = true;
    socket->close();
    auto all = std::move(connections);
    connections.clear();
    for (auto& [address, connection] : all) connection->close();
  }
};

void SocketConnection::start(std::function<void(Bytes)> onDatagram, std::function<void()> onClosed) {
  if (closed_) return;
  onDatagram_ = std::move(onDatagram);
  onClosed_ = std::move(onClosed);
  auto early = std::move(early_);
  early_.clear();
  for (auto& datagram : early) {
    if (closed_) break;
    deliver(std::move(datagram));
  }
}

void SocketConnection::send(ByteView datagram) {
  if (closed_) return;
  if (auto listener = listener_.lock(); listener && !listener->cancelled) listener->socket->send(datagram, remote_);
}

void SocketConnection::cancel() {
  if (closed_) return;
  if (auto listener = listener_.lock()) listener->forget(*this);
  close();
}

class SocketListener final : public ServiceListener {
 public:
  explicit SocketListener(std::shared_ptr<ListenerState> state) : state_(std::move(state)) {}
  ~SocketListener() override { cancel(); }
  void cancel() override { state_->cancel(); }

 private:
  std::shared_ptr<ListenerState> state_;
};

}  // namespace

std::expected<std::unique_ptr<ServiceListener>, std::string> makeSocketListener(Queue& queue,
                                                                                 const ListenerOptions& options,
                                                                                 ListenerHandlers handlers) {
  std::optional<PeerAddress> bind;
  if (options.loopbackOnly) {
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    bind = PeerAddress::make(loopback, options.port);
  } else if (options.port != 0) {
    const std::uint8_t any[16] = {};
    bind = PeerAddress::make(any, options.port);
  }
  auto socket = UDPSocket::make(bind, queue);
  if (!socket) return std::unexpected(socket.error().message());
  auto state = std::make_shared<ListenerState>();
  state->socket = *socket;
  state->handlers = std::move(handlers);
  std::weak_ptr<ListenerState> weak = state;
  state->socket->setOnDatagram([weak](Bytes bytes, const PeerAddress& from) {
    if (auto s = weak.lock()) s->datagram(std::move(bytes), from);
  });
  const std::uint16_t port = state->socket->port();
  queue.async([weak, port] {
    if (auto s = weak.lock(); s && !s->cancelled) s->handlers.ready(port);
  });
  return std::unique_ptr<ServiceListener>(new SocketListener(std::move(state)));
}

}  // namespace qx

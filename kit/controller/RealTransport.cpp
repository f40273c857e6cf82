#include "kit/controller/RealTransport.hpp"

#include <cerrno>
#include <chrono>
#include <deque>
#include <utility>

#include "kit/media/VideoDecoder.hpp"
#include "kit/protocol/PeerAddress.hpp"
#include "kit/protocol/State.hpp"
#include "platform/mdns/Browser.hpp"
#include "platform/net/PathMonitor.hpp"
#include "platform/net/Resolve.hpp"
#include "platform/net/UdpClient.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx {

namespace {

// A connected UDP socket (only the dialled peer's datagrams arrive). A host name is resolved off
// the queue first; datagrams sent meanwhile wait, a few of them.
class UdpConnection final : public DatagramConnection {
 public:
  static constexpr std::size_t maxWaiting = 16;

  UdpConnection(Queue& queue, const Endpoint& to, const ConnectionOptions& options)
      : queue_(queue), to_(to), options_(options) {}
  ~UdpConnection() override { cancel(); }

  void start(Handlers handlers) override {
    if (started_ || *cancelled_) return;
    started_ = true;
    handlers_ = std::move(handlers);
    const Net::HostPort& address = to_.address();
    if (Net::ipBytes(address.host)) {
      open(address.host);
      return;
    }
    auto cancelled = cancelled_;
    net::resolveAsync(address.host, address.port, queue_,
                      [this, cancelled](std::optional<net::ResolvedAddress> answer) {
                        if (*cancelled) return;
                        std::optional<PeerAddress> peer;
                        if (answer) peer = PeerAddress::make(answer->ip, answer->port);
                        if (!peer) {
                          waiting_.clear();
                          if (handlers_.state) handlers_.state({State::failed, EHOSTUNREACH, false});
                          return;
                        }
                        open(peer->ipText());
                      });
  }

  void send(ByteView datagram) override {
    if (*cancelled_) return;
    if (client_) {
      client_->send(datagram);
    } else if (waiting_.size() < maxWaiting) {
      waiting_.emplace_back(datagram.begin(), datagram.end());
    }
  }
  void sendThenCancel(ByteView datagram) override {
    if (*cancelled_) return;
    if (client_) {
      client_->sendThenCancel(datagram);
      *cancelled_ = true;
      return;
    }
    cancel();
  }
  void cancel() override {
    *cancelled_ = true;
    waiting_.clear();
    if (client_) client_->cancel();
  }

 private:
  void open(const std::string& host) {
    client_ = net::UdpClient::open({host, to_.address().port}, {options_.loopbackOnly}, queue_);
    net::UdpClient::Handlers h;
    h.ready = [this] {
      if (handlers_.state) handlers_.state({State::ready, 0, false});
    };
    h.failed = [this](int error) {
      if (handlers_.state) handlers_.state({State::failed, error, false});
    };
    h.datagram = [this](std::span<const std::uint8_t> datagram) {
      if (handlers_.datagram) handlers_.datagram(Bytes(datagram.begin(), datagram.end()));
    };
    client_->start(std::move(h));
    for (const Bytes& d : waiting_) client_->send(d);
    waiting_.clear();
  }

  Queue& queue_;
  Endpoint to_;
  ConnectionOptions options_;
  Handlers handlers_;
  bool started_ = false;
  std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
  std::unique_ptr<net::UdpClient> client_;
  std::deque<Bytes> waiting_;
};

class NetPathWatcher final : public PathWatcher {
 public:
  explicit NetPathWatcher(std::unique_ptr<net::PathMonitor> monitor) : monitor_(std::move(monitor)) {}
  ~NetPathWatcher() override { cancel(); }
  void cancel() override {
    if (monitor_) monitor_->cancel();
  }

 private:
  std::unique_ptr<net::PathMonitor> monitor_;
};

class AvahiBrowser final : public HostBrowser {
 public:
  AvahiBrowser(Queue& queue, bool loopbackOnly, BrowserHandlers handlers)
      : browser_(queue, mdns::Browser::Options{std::string(QX::serviceType), loopbackOnly}) {
    mdns::Browser::Handlers h;
    h.ready = [state = handlers.state] {
      if (state) state(BrowserState{BrowserState::Kind::ready, std::nullopt});
    };
    h.failed = [state = handlers.state](const std::string&) {
      if (state) state(BrowserState{BrowserState::Kind::failed, std::nullopt});
    };
    h.results = [results = handlers.results](const std::vector<mdns::Browser::Result>& found) {
      if (!results) return;
      std::vector<BrowseResult> out;
      out.reserve(found.size());
      for (const auto& r : found) {
        out.push_back(BrowseResult{r.name, r.type, r.domain, r.txt, Net::HostPort{r.address, r.port}});
      }
      results(std::move(out));
    };
    browser_.start(std::move(h));
  }
  ~AvahiBrowser() override { cancel(); }
  void cancel() override { browser_.cancel(); }

 private:
  mdns::Browser browser_;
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
    return std::make_unique<UdpConnection>(queue, to, options);
  };
}

BrowserFactory realBrowserFactory() {
  return [](Queue& queue, bool loopbackOnly, BrowserHandlers handlers) -> std::unique_ptr<HostBrowser> {
    return std::make_unique<AvahiBrowser>(queue, loopbackOnly, std::move(handlers));
  };
}

PathWatcherFactory realPathWatcherFactory() {
  return [](Queue& queue, std::function<void(std::string)> onSummary) -> std::unique_ptr<PathWatcher> {
    auto monitor = net::PathMonitor::create(queue);
    // Without netlink the path is never known to change: sessions simply do not migrate.
    if (!monitor) return std::make_unique<IdleWatcher>();
    (*monitor)->start([onSummary = std::move(onSummary)](const std::string& summary) { onSummary(summary); });
    return std::make_unique<NetPathWatcher>(std::move(*monitor));
  };
}

DecoderFactory realDecoderFactory() {
  return [](FrameDecoder::PictureHandler onPicture) -> std::unique_ptr<FrameDecoder> {
    return std::make_unique<KitDecoder>(std::move(onPicture));
  };
}

}  // namespace qx

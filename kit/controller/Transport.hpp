#pragma once
// What the controller client needs of the platform: a datagram connection to one peer, a
// browser of advertised hosts, a watcher of the network path, and a decoder of frames. The real
// ones sit on the platform's sockets, Avahi, netlink and the kit's decoder; tests put fakes
// behind the same interfaces. Every handler runs on the client's queue and is posted, never
// called from inside the call that caused it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/controller/Endpoint.hpp"
#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/Net.hpp"
#include "platform/video/PixelBuffer.hpp"

namespace qx {
class Queue;

// A connected UDP socket: only the dialled peer's datagrams arrive.
class DatagramConnection {
 public:
  enum class State : std::uint8_t { ready, waiting, failed };
  struct StateChange {
    State state = State::ready;
    int error = 0;                    // errno of a failure
    bool localNetworkDenied = false;  // waiting because local-network access is denied
  };
  struct Handlers {
    std::function<void(StateChange)> state;
    std::function<void(Bytes)> datagram;
  };

  virtual ~DatagramConnection() = default;
  virtual void start(Handlers handlers) = 0;
  // One datagram; errors are swallowed.
  virtual void send(ByteView datagram) = 0;
  // Sends, then cancels once the datagram is with the system.
  virtual void sendThenCancel(ByteView datagram) = 0;
  // Idempotent; no handler runs afterwards.
  virtual void cancel() = 0;
};

struct ConnectionOptions {
  bool loopbackOnly = false;  // refuse anything but a loopback peer
};

// Never null; a connection that cannot be made reports `failed` once started.
using ConnectionFactory =
    std::function<std::unique_ptr<DatagramConnection>(Queue& queue, const Endpoint& to, const ConnectionOptions& options)>;

// One resolved advertisement.
struct BrowseResult {
  std::string name;    // service name
  std::string type;    // "_qxremote._udp"
  std::string domain;  // "local"
  // Raw TXT key/value strings; absent when the result carried no TXT record.
  std::optional<std::vector<std::pair<std::string, std::string>>> txt;
  // Where the service resolved to; absent when it is not a service endpoint.
  std::optional<Net::HostPort> address;
  friend bool operator==(const BrowseResult&, const BrowseResult&) = default;
};

struct BrowserState {
  enum class Kind : std::uint8_t { ready, waiting, failed };
  Kind kind = Kind::ready;
  std::optional<int> error;  // a waiting or failed browser's service-discovery error code
  friend bool operator==(const BrowserState&, const BrowserState&) = default;
};

// The service-discovery code for a local-network policy denial.
inline constexpr int policyDeniedError = -65570;

class HostBrowser {
 public:
  virtual ~HostBrowser() = default;
  // Idempotent; no handler runs afterwards.
  virtual void cancel() = 0;
};

struct BrowserHandlers {
  // The full current set after every change.
  std::function<void(std::vector<BrowseResult>)> results;
  std::function<void(BrowserState)> state;
};

// Browses for the host service type on every interface (none with loopbackOnly).
using BrowserFactory = std::function<std::unique_ptr<HostBrowser>(Queue& queue, bool loopbackOnly, BrowserHandlers handlers)>;

class PathWatcher {
 public:
  virtual ~PathWatcher() = default;
  virtual void cancel() = 0;
};

// onSummary gets a text that changes whenever the path's status, interfaces or gateways do.
using PathWatcherFactory =
    std::function<std::unique_ptr<PathWatcher>(Queue& queue, std::function<void(std::string summary)> onSummary)>;

// Synchronous; used on one thread at a time (the client's decode queue).
class FrameDecoder {
 public:
  struct Result {
    bool picture = false;       // a picture came out and went to the handler first
    std::optional<double> ms;   // the decode time, when the frame reached the decoder
  };
  using PictureHandler = std::function<void(PixelBuffer picture, std::uint64_t captureNs)>;

  virtual ~FrameDecoder() = default;
  virtual Result decode(ByteView payload, std::uint64_t captureNs) = 0;
};

using DecoderFactory = std::function<std::unique_ptr<FrameDecoder>(FrameDecoder::PictureHandler onPicture)>;

}  // namespace qx

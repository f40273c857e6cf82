#pragma once
// Stand-ins for the controller client's transports: connections that record what the client
// sends and deliver what the test gives them, a browser and a path monitor the test drives, and
// a decoder that can be held or made to refuse. Every handler they call is posted to the
// client's queue, as the real ones do.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/controller/Transport.hpp"
#include "kit/protocol/Bytes.hpp"

namespace qx::testing {

// One connection the client made; outlives the client's handle of it.
class FakeDatagramConnection {
 public:
  struct Sent {
    Bytes bytes;
    double at = 0;
    bool last = false;  // sent with sendThenCancel
  };

  FakeDatagramConnection(Queue& queue, Endpoint endpoint, ConnectionOptions options, double madeAt, std::size_t index);

  const Endpoint& endpoint() const { return endpoint_; }
  const ConnectionOptions& options() const { return options_; }
  double madeAt() const { return madeAt_; }
  std::size_t index() const { return index_; }

  std::vector<Sent> sent() const;
  std::size_t sentCount() const;
  bool started() const;
  bool cancelled() const;

  // Test side: posted to the client's queue; nothing once cancelled.
  void deliver(Bytes datagram);
  void report(DatagramConnection::StateChange change);
  // Called on the client's queue with every datagram the client sends (after it is recorded).
  void setPeer(std::function<void(FakeDatagramConnection&, const Bytes&, double at)> peer);

  // Client side (through the handle).
  void start(DatagramConnection::Handlers handlers);
  void send(ByteView datagram, bool last);
  void cancel();

 private:
  Queue& queue_;
  const Endpoint endpoint_;
  const ConnectionOptions options_;
  const double madeAt_;
  const std::size_t index_;
  mutable std::mutex mutex_;
  DatagramConnection::Handlers handlers_;
  std::function<void(FakeDatagramConnection&, const Bytes&, double)> peer_;
  std::vector<Sent> sent_;
  bool started_ = false;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// The connection factory and every connection it made, in order.
class FakeConnections {
 public:
  ConnectionFactory factory();
  std::vector<std::shared_ptr<FakeDatagramConnection>> made() const;
  std::size_t count() const;
  std::shared_ptr<FakeDatagramConnection> last() const;
  // Runs on the client's queue for each new connection, before the client starts it.
  void setOnMade(std::function<void(const std::shared_ptr<FakeDatagramConnection>&)> onMade);
  // Posted as each connection starts; absent: no state at all.
  std::optional<DatagramConnection::StateChange> stateOnStart = DatagramConnection::StateChange{};

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeDatagramConnection>> made_;
  std::function<void(const std::shared_ptr<FakeDatagramConnection>&)> onMade_;
};

class FakeBrowser {
 public:
  BrowserFactory factory();
  int made() const;
  int cancelled() const;
  bool running() const;
  bool loopbackOnly() const;
  // Posted to the running browser's handlers; nothing without one.
  void emit(std::vector<BrowseResult> results);
  void emitState(BrowserState state);

  // A result as the real browser gives it: TXT "id" (and "v" when given), an address.
  static BrowseResult result(std::string name, std::string id, std::optional<std::string> version,
                             std::string host = "192.168.1.20", std::uint16_t port = 5000);

 private:
  struct Running;
  mutable std::mutex mutex_;
  std::shared_ptr<Running> current_;
  int made_ = 0;
  int cancelled_ = 0;
  bool loopbackOnly_ = false;
};

class FakePathMonitor {
 public:
  PathWatcherFactory factory();
  int made() const;
  // Posted to the watcher's handler.
  void emit(std::string summary);

 private:
  struct Running;
  mutable std::mutex mutex_;
  std::shared_ptr<Running> current_;
  int made_ = 0;
};

// Decodes anything that starts with a byte other than 0xEE into a 16 x 16 picture; 0xEE is
// refused. While held, decode() waits until release().
class FakeDecoder {
 public:
  DecoderFactory factory();
  void hold();
  void release();
  std::atomic<double> decodeMs{2.0};
  int made() const;
  int decodes() const;
  std::vector<std::uint64_t> captures() const;
  // Waits (bounded) until this many decodes have begun.
  bool waitBegun(int count, std::chrono::milliseconds timeout);

 private:
  class Decoder;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int made_ = 0;
  int begun_ = 0;
  int decodes_ = 0;
  std::vector<std::uint64_t> captures_;
};

}  // namespace qx::testing

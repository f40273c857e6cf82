#pragma once
// The controller's whole side of the protocol: finds hosts on the local network, pairs from a
// code, connects to one paired host at a time, survives loss and network changes, resumes
// without asking the host's owner again, decodes the picture, mirrors the host's state,
// displays and clipboard, and sends input and requests. Every mutable field lives on the serial
// queue "qx.client"; commands are queued, reads wait for it (inline on the queue itself).
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/controller/DiscoveredMac.hpp"
#include "kit/controller/Endpoint.hpp"
#include "kit/controller/HostInfo.hpp"
#include "kit/controller/PairingError.hpp"
#include "kit/controller/Transport.hpp"
#include "kit/outside/AwayConfig.hpp"
#include "kit/outside/AwayLinkPort.hpp"
#include "kit/outside/PathRace.hpp"
#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/InputEvent.hpp"
#include "kit/protocol/Packet.hpp"
#include "kit/protocol/State.hpp"
#include "kit/protocol/VideoFragment.hpp"
#include "kit/security/Json.hpp"
#include "kit/security/PairedMac.hpp"
#include "kit/security/PairingCode.hpp"
#include "kit/service/EventStream.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/Timer.hpp"
#include "platform/video/PixelBuffer.hpp"

namespace qx {

struct Link;
struct PairingAttempt;
struct DecodeLane;

class ControllerClient : public std::enable_shared_from_this<ControllerClient> {
 public:
  // The resume secret a host gave in a session. Wiped when it goes; never printed.
  struct Resume {
    std::string macID;
    Bytes secret;
    Resume() = default;
    Resume(std::string macID, Bytes secret) : macID(std::move(macID)), secret(std::move(secret)) {}
    Resume(const Resume&) = default;
    Resume& operator=(const Resume&) = default;
    Resume(Resume&&) = default;
    Resume& operator=(Resume&&) = default;
    ~Resume();
    friend bool operator==(const Resume&, const Resume&) = default;
  };

  struct Stats {
    std::int64_t bytesReceived = 0;
    std::int64_t framesDecoded = 0;
    std::int64_t framesDropped = 0;
    std::int64_t keyframeRequests = 0;
    std::vector<double> decodeMs;  // the current link's decode times; filled only in copies
    std::optional<double> rttMs;
    std::int64_t nacksSent = 0;
    std::int64_t fragmentsMissing = 0;
    double queueMs = 0;
    std::int64_t eventsDropped = 0;  // input beyond the outbox's bound
    std::int64_t framesSkipped = 0;  // frames dropped from a decode backlog
  };

  // Read at the moment of use.
  struct Settings {
    bool skipHome = false;
    double awayTimeout = 10;
    double awayDirectBlockedUntil = 0;
    double helloInterval = 0.25;
    double attemptTimeout = 1.5;
    double pairTimeout = 8;
    double approvalTimeout = 120;
    double heartbeatInterval = 1;
    double lostAfter = 3;
    double notFoundAfter = 5;
    double maxBackoff = 5;
    double offlineBackoff = 60;
  };

  using FrameHandler = std::function<void(const PixelBuffer& picture, double delayMs)>;
  using FramePayloadHandler = std::function<void(ByteView payload, std::uint64_t captureNs)>;
  using PairResult = std::expected<PairedMac, PairingError>;

  struct Config {
    bool loopbackOnly = false;
    // Time of the queue, its timers and every reading; SteadyClock when absent.
    std::shared_ptr<Clock> clock;
    // For `pairedAt`; the system clock when absent.
    std::function<Date()> wallClock;
    ConnectionFactory makeConnection;
    BrowserFactory makeBrowser;
    PathWatcherFactory makePathMonitor;
    DecoderFactory makeDecoder;
    // The link from outside (AwayLink when absent); used only with an AwayConfig set.
    AwayLinkPort::Factory makeAwayLink;
    // Called on the queue with each reassembled frame before it goes to the decoder.
    FramePayloadHandler onFramePayload;
  };

  // Events waiting in the outbox of one link at most; one more is dropped and counted.
  static constexpr std::size_t maxPendingEvents = 4096;
  // Frames waiting for the decoder at most; more drop the backlog up to the next key frame.
  static constexpr int maxWaitingFrames = 8;

  static std::shared_ptr<ControllerClient> create(Config config);
  ~ControllerClient();
  ControllerClient(const ControllerClient&) = delete;
  ControllerClient& operator=(const ControllerClient&) = delete;

  // The five streams; they end when the client goes. `status` keeps every value, the others
  // only the newest unread one.
  EventStream<ConnectionStatus>& status() { return *status_; }
  EventStream<std::vector<DiscoveredMac>>& macs() { return *macs_; }
  EventStream<MacState>& macState() { return *macState_; }
  EventStream<HostInfo>& hostInfo() { return *hostInfo_; }
  EventStream<std::string>& clipboardText() { return *clipboard_; }

  // Any thread. The handler runs on the decode thread; it may keep the picture.
  FrameHandler frameHandler() const;
  void setFrameHandler(FrameHandler handler);

  // Reads: they wait for the queue, and run inline when called on it.
  Stats stats();
  std::optional<AwayConfig> away();
  void setAway(std::optional<AwayConfig> config);
  std::optional<Route> route();
  int migrations();
  // Input events of the current link the host has not acknowledged yet.
  std::size_t pendingInput();
  Settings settings();
  // Queued.
  void setSettings(Settings settings);

  // Queued.
  void startBrowsing();
  void stopBrowsing();
  void connect(PairedMac mac);
  void disconnect();
  void pause();
  void unpause();
  void migrate();
  void selectDisplay(std::uint32_t id);
  void setQuality(Quality quality);
  void sendClipboard(std::string text);
  void requestClipboard();
  // Any thread; never waits for the queue.
  void sendInput(InputEvent event);
  void updateMotion(MotionTotals totals);

  // Fulfilled exactly once, on the queue (never wait for it there); onWaiting runs on the
  // queue when the host asks its user.
  std::future<PairResult> pair(PairingCode code, std::string deviceName, std::function<void()> onWaiting = {});

  // Whether the queue has work for a link (tests and the fuzzer).
  Queue& queue() { return *queue_; }

 private:
  friend struct ControllerClientProbe;  // tests read the fields
  explicit ControllerClient(Config config);

  struct Found {
    std::string name;
    Endpoint endpoint;
    std::optional<std::int64_t> version;
  };
  struct Latest {
    MotionTotals motion;
    bool flushQueued = false;
  };
  struct HandlerSlot {
    mutable std::mutex mutex;
    FrameHandler handler;
  };
  // How the decode thread reaches the queue without owning the client; emptied when it goes.
  struct Hop {
    std::mutex mutex;
    Queue* queue = nullptr;
    void post(std::move_only_function<void()> fn) {
      std::lock_guard lock(mutex);
      if (queue != nullptr) queue->async(std::move(fn));
    }
  };
  enum class DecodeOutcome : std::uint8_t { picture, refused, skipped };

  void post(std::function<void(ControllerClient&)> fn);
  template <class F>
  auto read(F&& fn) {
    return queue_->sync([&] { return fn(); });
  }
  double now() const { return clock_->now(); }
  void teardown();
  std::weak_ptr<ControllerClient> weak() { return weak_from_this(); }
  bool resumeHeldFor(const PairedMac& mac) const;
  std::unique_ptr<DatagramConnection> makeConnection(const Endpoint& to);

  // Lifecycle and public operations (ControllerClient.cpp).
  void connectOnQueue(PairedMac mac);
  void disconnectOnQueue();
  void pauseOnQueue();
  void unpauseOnQueue();
  void migrateOnQueue();
  void startPathMonitor();
  void pathChanged(const std::string& summary);
  std::optional<Route> routeOnQueue() const;

  // Browsing (ControllerClientBrowse.cpp).
  void startBrowsingOnQueue();
  void stopBrowsingOnQueue();
  void browseResultsChanged(const std::vector<BrowseResult>& results);
  void browserStateChanged(const BrowserState& state);

  // Pairing (ControllerClientPairing.cpp).
  void startPairing(std::shared_ptr<PairingAttempt> attempt);
  void pairingTick(const std::shared_ptr<PairingAttempt>& attempt);
  void finishPairing(PairResult result);
  void pairingDatagram(PairingAttempt& attempt, ByteView datagram);
  void dispatchDatagram(std::uint64_t connection, const Bytes& datagram);

  // Sending (ControllerClientSend.cpp).
  void sendControl(const std::shared_ptr<Link>& link, const ControlMessage& message);
  void sendData(Link& link);
  void flushMotion();
  void queueEvents(std::vector<InputEvent> events, MotionTotals motion);
  void armResend(const std::shared_ptr<Link>& link);
  void resendTick(const std::shared_ptr<Link>& link);
  void videoTick();
  void heartbeatTick();
  void sendOnLink(Link& link, const Packet& packet);
  void sendSealed(Link& link, ByteView sealed);

  // Opening and session start (ControllerClientLink.cpp).
  void startLink();
  void sendHello(const std::shared_ptr<Link>& link, std::uint64_t connection);
  void connectionChanged(std::uint64_t connection, const DatagramConnection::StateChange& change);
  void sessionStart(const std::shared_ptr<Link>& link, ByteView datagram);
  void startHeartbeat();
  void startVideoTimer();
  void emitStatus(ConnectionStatus status);
  void armReceive(DatagramConnection& connection, std::uint64_t id);

  // Receiving (ControllerClientReceive.cpp).
  void handleDatagram(const std::shared_ptr<Link>& link, ByteView datagram, const std::optional<PathRace::Path>& path);
  void handlePacket(const std::shared_ptr<Link>& link, Packet packet, double now);
  void handleControl(const std::shared_ptr<Link>& link, ControlMessage message, double now);
  void videoFragment(const std::shared_ptr<Link>& link, VideoFragment fragment, double now);
  void decodeFrame(const std::shared_ptr<Link>& link, AssembledFrame frame);
  void decodeFinished(const std::weak_ptr<Link>& link, DecodeOutcome outcome, std::optional<double> ms);
  void keyframeRequest(Link& link, double now);
  void sendNacks(const std::shared_ptr<Link>& link, double now);

  // The attempt from outside (ControllerClientAway.cpp).
  void startAwayLink(const PairedMac& target, const std::string& hostID);
  void unlockFinished(const PairedMac& mac, bool granted);
  void sendAwayHello(const std::shared_ptr<Link>& link, const PairedMac& target, const Bytes& deviceID,
                     const std::vector<Candidate>& candidates);
  void awayTimedOut(const std::shared_ptr<Link>& link);
  void awayEvent(const std::shared_ptr<Link>& link, const AwayLinkPort::Event& event);

  // Loss, retry, closing (ControllerClientLoss.cpp).
  void closeLink(std::optional<ByeReason> reason);
  void linkLost(const std::shared_ptr<Link>& link);
  void scheduleRetry();

  // Fixed.
  const bool loopbackOnly_;
  const std::shared_ptr<Clock> clock_;
  const std::function<Date()> wallClock_;
  const ConnectionFactory makeConnection_;
  const BrowserFactory makeBrowser_;
  const PathWatcherFactory makePathMonitor_;
  const DecoderFactory makeDecoder_;
  const AwayLinkPort::Factory makeAwayLink_;
  const FramePayloadHandler onFramePayload_;
  const std::shared_ptr<EventStream<ConnectionStatus>> status_;
  const std::shared_ptr<EventStream<std::vector<DiscoveredMac>>> macs_;
  const std::shared_ptr<EventStream<MacState>> macState_;
  const std::shared_ptr<EventStream<HostInfo>> hostInfo_;
  const std::shared_ptr<EventStream<std::string>> clipboard_;
  const std::shared_ptr<HandlerSlot> frameHandler_ = std::make_shared<HandlerSlot>();
  // Counted on the decode thread.
  const std::shared_ptr<std::atomic<std::int64_t>> framesDecoded_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<Queue> decodeQueue_;
  std::shared_ptr<Hop> hop_;

  mutable std::mutex latestMutex_;
  Latest latest_;

  // Everything below is touched only on the queue.
  Settings settings_;
  std::optional<AwayConfig> away_;
  std::optional<Resume> resume_;
  bool awayUnlocked_ = false;
  bool unlocking_ = false;
  std::optional<HostInfo> lastInfo_;
  std::optional<Quality> wantedQuality_;
  int versionHints_ = 0;
  std::unique_ptr<PathWatcher> pathMonitor_;
  std::optional<std::string> lastPath_;
  std::optional<MacState> lastMacState_;
  std::unique_ptr<HostBrowser> browser_;
  std::map<std::string, Found> found_;
  std::optional<PairedMac> target_;
  std::shared_ptr<Link> link_;
  int failures_ = 0;
  int offlineVisits_ = 0;
  double searchStarted_ = 0;
  bool versionBlocked_ = false;
  std::unique_ptr<Timer> retry_;
  std::unique_ptr<Timer> heartbeat_;
  std::unique_ptr<Timer> videoTimer_;
  std::shared_ptr<PairingAttempt> pairing_;
  std::optional<ConnectionStatus> lastStatus_;
  bool networkDenied_ = false;
  Stats stats_;
  bool paused_ = false;
  int migrations_ = 0;
  std::uint64_t nextConnection_ = 1;
};

}  // namespace qx

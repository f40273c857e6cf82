#pragma once
// The host side of the kit: listens for controllers, admits peers and hellos, pairs new
// devices, asks about connections, runs one sealed session per device (video out; input,
// clipboard and reports in) and reports through one event stream. All state lives on the
// serial queue "qx.host"; reads wait for it, commands are queued.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kit/media/ClipReceiver.hpp"
#include "kit/media/ClipSender.hpp"
#include "kit/media/Ladder.hpp"
#include "kit/media/PixelConverter.hpp"
#include "kit/media/RateController.hpp"
#include "kit/media/ScreenSource.hpp"
#include "kit/media/VideoEncoder.hpp"
#include "kit/protocol/Candidate.hpp"
#include "kit/protocol/ControlSink.hpp"
#include "kit/protocol/Inbox.hpp"
#include "kit/protocol/Net.hpp"
#include "kit/protocol/Packet.hpp"
#include "kit/protocol/PeerAddress.hpp"
#include "kit/security/PairedDeviceStore.hpp"
#include "kit/security/PairingCode.hpp"
#include "kit/security/SecureChannel.hpp"
#include "kit/service/EventStream.hpp"
#include "kit/service/Transport.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/Timer.hpp"

namespace qx {

class HostService : public std::enable_shared_from_this<HostService> {
 public:
  enum class Access : std::uint8_t { off, home, outside };
  static std::optional<Access> accessFromRaw(std::string_view raw);
  static std::string_view rawValue(Access access);

  // identity: started without a host id; nothing is loaded and nothing listens.
  enum class Failure : std::uint8_t { listen, loadDevices, saveDevices, identity };
  static std::string_view rawValue(Failure failure);

  struct PairingRequest {
    std::uint32_t id = 0;
    std::string name;
    friend bool operator==(const PairingRequest&, const PairingRequest&) = default;
  };

  struct Stats {
    int sessions = 0;
    std::int64_t framesSent = 0;
    std::int64_t keyframes = 0;
    std::int64_t bytesSent = 0;
    std::vector<double> encodeMs;
    std::int64_t targetBitrate = 0;
    std::int64_t nacks = 0;
    std::int64_t resent = 0;
    std::int64_t stills = 0;
  };

  // Installed by outside reach; called on the queue.
  struct Outside {
    std::function<std::vector<Candidate>()> candidates;
    std::function<std::optional<Bytes>(std::uint32_t sessionID)> ticket;
    std::function<void(ByteView datagram, const PeerAddress& to)> send;
  };

  // Events, in this order of cases.
  struct Ready {
    std::uint16_t port = 0;
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct Failed {
    Failure failure = Failure::listen;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Paired {
    PairedDevice device;
    friend bool operator==(const Paired&, const Paired&) = default;
  };
  struct ConnectRequest {
    PairedDevice device;
    friend bool operator==(const ConnectRequest&, const ConnectRequest&) = default;
  };
  struct Connected {
    PairedDevice device;
    friend bool operator==(const Connected&, const Connected&) = default;
  };
  struct LinkLost {
    PairedDevice device;
    friend bool operator==(const LinkLost&, const LinkLost&) = default;
  };
  struct Resumed {
    PairedDevice device;
    friend bool operator==(const Resumed&, const Resumed&) = default;
  };
  struct Disconnected {
    PairedDevice device;
    friend bool operator==(const Disconnected&, const Disconnected&) = default;
  };
  struct PairingClosed {
    friend bool operator==(const PairingClosed&, const PairingClosed&) = default;
  };
  // A pairing the user allowed that could not be kept: the device was refused, nothing stored
  // changed. `reason` is one line for a person.
  struct PairingFailed {
    std::uint32_t id = 0;
    std::string name;
    std::string reason;
    friend bool operator==(const PairingFailed&, const PairingFailed&) = default;
  };
  // Five wrong codes within the attempt memory: the open window takes no pairing hello, not even
  // the right code, for `secondsLeft` more seconds.
  struct PairingPaused {
    double secondsLeft = 0;
    friend bool operator==(const PairingPaused&, const PairingPaused&) = default;
  };
  using Event = std::variant<Ready, Failed, PairingRequest, Paired, ConnectRequest, Connected, LinkLost, Resumed,
                             Disconnected, PairingClosed, PairingFailed, PairingPaused>;

  using EncoderFactory = std::function<std::expected<std::unique_ptr<VideoEncoder>, VideoError>(
      int width, int height, int fps, int bitrate, bool realTime, bool chroma444)>;
  using LineWriter = std::function<void(const std::string& line)>;

  struct Config {
    std::string macID;
    std::string name;
    // The host's id (16 bytes, from its identity); also set by setHostID. Without one the
    // service does not start.
    std::optional<Bytes> hostID;
    std::shared_ptr<DeviceStore> store;
    std::shared_ptr<InputSink> sink;
    std::uint16_t port = 0;
    bool advertise = true;
    bool loopbackOnly = false;

    int bitrate = 12'000'000;
    int fps = 60;
    double pairingLifetime = 120;
    double pairingAttemptMemory = 60;
    double releaseAfter = 3;
    double dropAfter = 10;
    double helloMemory = 120;
    int maxPeersPerSource = 16;
    int maxPendingPerSource = 4;
    double helloBurst = 5;
    double hellosPerSecond = 2;
    // Only tests and an explicit flag of the host tool set it; it is never stored.
    bool autoApprove = false;

    // The service's time and the clock of its queue and timers; SteadyClock when absent.
    std::shared_ptr<Clock> clock;
    // One diagnostic line, without its line end; default: one write(2) per line to stdout.
    LineWriter writeLine;
    // Default: VideoEncoder::make.
    EncoderFactory makeEncoder;
    // Default: the platform UDP listener.
    ListenerFactory makeListener;
    // Default: the platform's mDNS advertiser.
    AdvertiserFactory makeAdvertiser;
    // The machine's interfaces for the home tests; default Net::interfaces.
    std::function<std::vector<Net::Interface>()> interfaces;
  };

  static constexpr std::size_t maxPeers = 64;
  static constexpr std::size_t maxSessions = 32;
  static constexpr std::size_t maxWaitingPeers = 16;
  static constexpr std::size_t historyFrames = 90;
  static constexpr std::size_t paceQueueLimit = 6000;
  static constexpr std::size_t encodeMsLimit = 20000;

  // The app's last reference ends the service and joins its queue's thread before it returns;
  // it must not be dropped on the service's own queue.
  static std::shared_ptr<HostService> create(Config config);
  ~HostService();
  HostService(const HostService&) = delete;
  HostService& operator=(const HostService&) = delete;

  // Plain members.
  const std::string& macID() const { return macID_; }
  const std::string& name() const { return name_; }
  EventStream<Event>& events() { return *events_; }
  // The same stream, for a consumer that may outlive the service.
  std::shared_ptr<EventStream<Event>> eventStream() const { return events_; }
  const std::shared_ptr<InputSink>& sink() const { return sink_; }
  // Read on the queue by the video pipeline; set from anywhere.
  std::atomic<int> bitrate;
  std::atomic<int> fps;

  // Commands (queued) and reads (wait for the queue). Reads must not be made on the queue.
  void start();
  void stop(ByeReason reason);
  Access access();
  void setAccess(Access access);
  bool askFirst();
  void setAskFirst(bool value);
  bool autoApprove();
  void setAutoApprove(bool value);
  void setSourceAllowed(std::function<bool(const std::string&)> allowed);
  std::shared_ptr<ScreenSource> source();
  void setSource(std::shared_ptr<ScreenSource> source);
  std::optional<Bytes> hostID();
  // Anything but 16 bytes counts as none.
  void setHostID(std::optional<Bytes> hostID);
  bool paused();
  void setPaused(bool paused);
  Quality quality();
  Stats stats();
  bool isAtHome(const std::string& deviceID);
  // Waiting for it also lets every command queued earlier from this thread run first.
  std::optional<std::uint16_t> port();
  std::vector<PairedDevice> devices();
  PairingCode openPairing(std::optional<std::string> address = std::nullopt);
  void closePairing();
  void answerPairing(std::uint32_t sessionID, bool allow);
  void approve(const std::string& deviceID, bool allow);
  void disconnect(const std::string& deviceID);
  void forget(const std::string& deviceID);
  void setState(MacState state);

  // For outside reach, which runs on this queue.
  Queue& queue() { return *queue_; }
  std::optional<std::uint16_t> boundPortOnQueue() const;
  void setOutsideOnQueue(std::optional<Outside> outside);
  void receiveAway(ByteView datagram, ByteView address, std::uint16_t port);
  void receiveMailbox(ByteView message, std::uint32_t mailbox, std::function<void(ByteView)> reply);

 private:
  struct ConnectionKey {
    std::uint64_t id = 0;
    friend bool operator==(const ConnectionKey&, const ConnectionKey&) = default;
  };
  struct AwayKey {
    PeerAddress address;
    friend bool operator==(const AwayKey&, const AwayKey&) = default;
  };
  struct MailboxKey {
    std::uint32_t number = 0;
    friend bool operator==(const MailboxKey&, const MailboxKey&) = default;
  };
  using PeerKey = std::variant<ConnectionKey, AwayKey, MailboxKey>;
  struct PeerKeyHash {
    std::size_t operator()(const PeerKey& key) const noexcept;
  };

  struct Peer {
    explicit Peer(PeerKey k) : key(std::move(k)) {}
    PeerKey key;
    std::string source;
    bool outside = false;
    std::function<void(ByteView)> send;
    std::function<void()> cancel;
    std::shared_ptr<ServiceConnection> connection;
    double lastHeard = 0;
    struct Hello {
      Bytes request;
      Bytes reply;
    };
    std::optional<Hello> lastHello;
    // Sent a datagram that decodes (a hello, or one that opened under a session's channel);
    // such a peer is never made to give its place up.
    bool decoded = false;
    // Filing order: the lowest has held its place longest.
    std::uint64_t filed = 0;
    bool isMailbox() const { return std::holds_alternative<MailboxKey>(key); }
  };
  using PeerPtr = std::shared_ptr<Peer>;

  struct Session {
    std::uint32_t id = 0;
    bool pairing = false;    // kind: pairing (with `pairingName`) or device (with `deviceID`)
    std::string deviceID;
    std::string pairingName;
    SecureChannel channel;
    std::unique_ptr<Inbox> inbox;
    PeerPtr peer;
    double lastHeard = 0;
    std::vector<PeerAddress> punch;
    double punchUntil = 0;
    bool authenticated = false;
    bool approved = false;
    bool released = false;
    bool awaitingKeyframe = true;
    std::optional<PairingGrant> grant;
    std::optional<Bytes> resume;
    RateController rate;
    ClipReceiver clipIn;
    ClipSender clipOut;

    Session(std::uint32_t id, SecureChannel channel, RateController rate)
        : id(id), channel(std::move(channel)), rate(rate) {}
    bool isDevice(const std::string& device) const { return !pairing && deviceID == device; }
  };
  using SessionPtr = std::shared_ptr<Session>;

  struct PairingWindow {
    PairingCode code;
    double expires = 0;
    std::vector<double> attempts;
    std::set<Bytes> tried;
  };
  struct Bucket {
    double tokens = 0;
    double updated = 0;
  };
  struct Visitor {
    PairedDevice device;
    bool live = false;
  };
  using VisitorSnapshot = std::map<std::string, Visitor>;
  struct LastFrame {
    PixelBuffer buffer;
    std::uint64_t ns = 0;
  };
  struct Paced {
    SessionPtr session;
    Bytes data;
  };

  struct Owner;
  explicit HostService(Config config);

  // Hops.
  void post(std::function<void(HostService&)> fn);
  template <class F>
  auto read(F&& fn) {
    return queue_->sync([&] { return fn(); });
  }
  double now() const { return clock_->now(); }

  // Start, listener, stop (HostService.cpp).
  void startOnQueue();
  void startListener();
  void listenerReady(std::uint16_t port);
  void listenerFailed(const std::string& error);
  void stopAll(ByeReason reason);
  void reportFailure(Failure failure, const std::string& error);
  void endSession(std::uint32_t id, std::optional<ByeReason> reason, bool close);
  void ensureTimer();
  void yield(Event event);
  void writeLine(const std::string& line) const;
  void teardown();
  void applyAccess(Access access);
  void setPausedOnQueue(bool paused);
  void updateVideo();
  bool isAtHomeOnQueue(const std::string& deviceID) const;
  bool homePeer(const Peer& peer) const;
  std::optional<std::string> interfaceName(const Peer& peer) const;

  // Peers and intake (HostServiceIntake.cpp).
  bool mayEnter(const Peer& peer) const;
  // Files the peer when there is room; when the table or the source's share is full, a first
  // datagram that is a hello that decodes takes the place of the longest-held peer that never
  // sent one that decodes.
  bool admit(const PeerPtr& peer, std::optional<ByteView> first = std::nullopt);
  void file(const PeerPtr& peer);
  void acceptConnection(std::shared_ptr<ServiceConnection> connection);
  void receive(ByteView datagram, const PeerPtr& peer);
  void sendClosing(ByteView datagram, const Peer& peer);

  // Hellos (HostServiceHello.cpp).
  void handleHello(ByteView datagram, const PeerPtr& peer);
  bool takeHelloToken(const std::string& source, double now);
  void sessionHello(const HelloBody& hello, ByteView datagram, const PeerPtr& peer, double now);
  std::uint32_t newSessionID() const;
  SessionPtr makeSession(std::uint32_t id, SecureChannel channel, const PeerPtr& peer, double now);
  void punchPass(Session& session);

  // Pairing (HostServicePairing.cpp).
  PairingCode openPairingOnQueue(std::optional<std::string> address);
  void closePairingOnQueue();
  void pairingHello(const HelloBody& hello, ByteView datagram, const PeerPtr& peer, double now);
  void answerPairingOnQueue(std::uint32_t sessionID, bool allow);
  void completePairing(Session& session, const std::string& name);

  // Approval, devices, visitors (HostServiceSession.cpp).
  VisitorSnapshot visitorSnapshot() const;
  void reportVisitors(const VisitorSnapshot& before);
  void sessionAuthenticated(Session& session);
  void approveOnQueue(const std::string& deviceID, bool allow);
  void ensureResumeSecret(Session& session);
  void sendResumeSecret(Session& session);
  std::size_t send(const Packet& packet, Session& session);
  MacState stateFor(const Session& session) const;
  void sendDisplays(Session& session);
  std::optional<Displays> displaysMessage() const;
  void disconnectOnQueue(const std::string& deviceID);
  void forgetOnQueue(const std::string& deviceID);
  void setStateOnQueue(MacState state);
  void broadcastState();
  // Writes `known` (nothing while the store is unread); a refused write is reported and its
  // reason returned.
  std::expected<void, std::string> saveDevices();
  void sessionDatagram(ByteView datagram, const PeerPtr& peer, double now);
  void refreshAfterPing(Session& session);
  void sessionBye(Session& session, ByeReason reason);
  void scheduleScrollIdle(std::uint32_t sessionID);
  void handleControl(const ControlMessage& message, Session& session, double now);

  // Video (HostServiceVideo.cpp).
  bool receiving(const Session& session) const;
  void frameArrived(PixelBuffer buffer, std::uint64_t ns);
  void streamEncode(const PixelBuffer& buffer, std::uint64_t ns, bool forced);
  void idleFrame(int generation);
  bool sharpStill(const PixelBuffer& buffer, std::uint64_t ns);
  void encoded(std::optional<VideoEncoder::Frame> frame, bool still, bool streamChroma444);
  void pace(const SessionPtr& session, Bytes datagram);
  void paceTick();
  void retarget();
  void sendToReceiving(const Displays& displays);
  void stopSource();

  // Upkeep (HostServiceUpkeep.cpp).
  void tick();

  // Fixed at construction.
  const std::string macID_;
  const std::string name_;
  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<DeviceStore> store_;
  const std::shared_ptr<InputSink> sink_;
  const std::shared_ptr<ControlSink> gate_;
  const std::uint16_t requestedPort_;
  const bool advertise_;
  const bool loopbackOnly_;
  const double pairingLifetime_;
  const double pairingAttemptMemory_;
  const double releaseAfter_;
  const double dropAfter_;
  const double helloMemory_;
  const int maxPeersPerSource_;
  const int maxPendingPerSource_;
  const double helloBurst_;
  const double hellosPerSecond_;
  const LineWriter writeLine_;
  const EncoderFactory makeEncoder_;
  const ListenerFactory makeListener_;
  const AdvertiserFactory makeAdvertiser_;
  const std::function<std::vector<Net::Interface>()> interfaces_;
  const std::shared_ptr<EventStream<Event>> events_ = std::make_shared<EventStream<Event>>();
  std::shared_ptr<Queue> queue_;
  // How other threads (frames, encoder completions) reach the queue without owning it; emptied
  // when the service goes, so that only the service holds its queue.
  struct Hop {
    std::mutex mutex;
    Queue* queue = nullptr;
    void post(std::move_only_function<void()> fn) {
      std::lock_guard lock(mutex);
      if (queue != nullptr) queue->async(std::move(fn));
    }
  };
  std::shared_ptr<Hop> hop_ = std::make_shared<Hop>();

  // Everything below is touched only on the queue.
  std::optional<Outside> outside_;
  Access access_ = Access::home;
  std::optional<Bytes> hostID_;
  bool started_ = false;
  bool askFirst_ = false;
  bool autoApprove_ = false;
  std::function<bool(const std::string&)> sourceAllowed_;
  std::function<bool(const std::optional<std::string>&)> interfaceAllowed_;
  std::shared_ptr<ScreenSource> source_;
  Stats stats_;
  bool paused_ = false;
  Quality quality_ = Quality::balanced;
  std::optional<bool> sharpTextWorks_;

  std::unique_ptr<ServiceListener> listener_;
  std::unique_ptr<ServiceAdvertisement> advertisement_;
  std::uint64_t listenerGeneration_ = 0;
  std::optional<std::uint16_t> boundPort_;
  std::map<std::string, PairedDevice> known_;
  bool storeLoaded_ = false;
  std::unordered_map<PeerKey, PeerPtr, PeerKeyHash> peers_;
  // Connections that found the table full, waiting for their first datagram to decide.
  std::unordered_map<PeerKey, PeerPtr, PeerKeyHash> waiting_;
  std::uint64_t filedCount_ = 0;
  std::map<std::uint32_t, SessionPtr> sessions_;
  std::optional<PairingWindow> pairing_;
  std::map<std::string, Bucket> buckets_;
  std::map<Bytes, double> recentHellos_;
  std::map<std::string, Bytes> resumable_;
  std::map<std::string, Bytes> ended_;
  std::unique_ptr<Timer> timer_;
  MacState state_;

  std::unique_ptr<VideoEncoder> encoder_;
  std::unique_ptr<VideoEncoder> stillEncoder_;
  PixelConverter converter_;
  bool sourceRunning_ = false;
  std::optional<LastFrame> lastFrame_;
  std::uint64_t lastEncodeNs_ = 0;
  std::uint32_t frameID_ = 0;
  int inFlight_ = 0;
  int frameGeneration_ = 0;
  bool keyframeNext_ = false;
  int stillGeneration_ = -1;
  std::int64_t targetBitrate_ = 0;
  Ladder ladder_{12'000'000, 60, 1.0};
  std::map<std::uint32_t, std::vector<Packet>> history_;  // video fragments
  std::deque<std::uint32_t> historyOrder_;
  std::deque<Paced> paceQueue_;
  std::unique_ptr<Timer> paceTimer_;
  bool pacing_ = false;  // paceTimer_ runs
};

}  // namespace qx

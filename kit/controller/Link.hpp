#pragma once
// The records behind the controller client: one link (an attempt or a session with one host),
// one pairing attempt, and the decoding lane of a link. They belong to the client's queue,
// except the lane's decoder, which only the decode queue touches.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Endpoint.hpp"
#include "kit/controller/Transport.hpp"
#include "kit/media/ClipReceiver.hpp"
#include "kit/media/ClipSender.hpp"
#include "kit/protocol/Candidate.hpp"
#include "kit/protocol/Outbox.hpp"
#include "kit/protocol/Reassembler.hpp"
#include "kit/security/Handshake.hpp"
#include "kit/security/PairingCode.hpp"
#include "kit/security/SecureChannel.hpp"

namespace qx {

struct DecodeLane {
  std::unique_ptr<FrameDecoder> decoder;  // only on the decode queue
  // Frames posted and not yet begun; frames numbered at or below dropThrough are skipped.
  std::atomic<int> waiting{0};
  std::atomic<std::uint64_t> dropThrough{0};
  std::uint64_t posted = 0;  // on the client's queue
};

struct Link {
  Link(Handshake handshake, std::string name, double started)
      : handshake(std::move(handshake)), name(std::move(name)), started(started) {}

  std::unique_ptr<DatagramConnection> connection;
  std::uint64_t connectionID = 0;
  std::optional<Endpoint> endpoint;
  std::shared_ptr<AwayLinkPort> away;
  Handshake handshake;
  std::string name;
  Bytes hello;
  bool viaBrowse = false;
  double started = 0;
  double helloSentAt = 0;
  std::optional<SecureChannel> channel;
  Outbox outbox;
  Reassembler reassembler;
  std::shared_ptr<DecodeLane> decoder;
  double lastKeyframeRequest = 0;
  MotionTotals baseline;
  double lastHeard = 0;
  double lastSent = 0;
  int motionRepeats = 0;
  bool resendArmed = false;
  ClipSender clipOut;
  ClipReceiver clipIn;
  std::int64_t ticks = 0;
  std::uint32_t reportedReceived = 0xFFFFFFFFu;
  std::optional<double> minOwd;
  double minOwdAt = 0;
  double queueMs = 0;
  std::vector<double> decodeMs;
  // Decoding resumes at the next key frame after a backlog was dropped.
  bool skipToKeyframe = false;
};

struct PairingAttempt {
  PairingAttempt(PairingCode code, std::string deviceName, std::function<void()> onWaiting, double deadline)
      : code(std::move(code)), deviceName(std::move(deviceName)), onWaiting(std::move(onWaiting)), deadline(deadline) {}

  PairingCode code;
  std::string deviceName;
  std::function<void()> onWaiting;
  std::promise<ControllerClient::PairResult> promise;
  double deadline = 0;
  std::unique_ptr<DatagramConnection> connection;
  std::uint64_t connectionID = 0;
  std::optional<Handshake> handshake;
  std::optional<SecureChannel> channel;
  std::string macName;
  Bytes hello;
  int versionHints = 0;
};

}  // namespace qx

namespace qx {

// The outside link's side of a link (ControllerClientAway.cpp): what the rest of the client
// asks of a link's AwayLinkPort.
std::optional<Route> awayRoute(const Link& link);
bool awayHasPath(const Link& link);
std::optional<PathRace::Path> awayCurrentPath(const Link& link);
void awayMigrate(Link& link);
void awaySend(Link& link, ByteView sealed);
void awaySend(Link& link, ByteView sealed, const PathRace::Path& path);
void awayTick(Link& link);
void awayClose(Link& link);
void awayPathAnswered(Link& link, const PathRace::Path& path, double rttMs);
void awayStartRace(Link& link, std::vector<Candidate> candidates, std::optional<Bytes> ticket);

}  // namespace qx

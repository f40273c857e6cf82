#pragma once
// An AwayLinkPort that records every call with its time; the test emits its events, sets the
// race's current path and makes creation fail.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/outside/AwayLinkPort.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx::testing {

class FakeAwayLink final : public AwayLinkPort {
 public:
  struct Call {
    std::string name;  // gather, openVisit, startRace, tick, pathAnswered, send, sendOn, migrate, close
    double at = 0;
    Bytes bytes;
    std::optional<PathRace::Path> path;
    double rttMs = 0;
    std::vector<Candidate> candidates;
    std::optional<Bytes> ticket;
  };

  FakeAwayLink(Queue& queue, std::string hostID) : queue_(queue), hostID_(std::move(hostID)) {}

  void gather(Gathered then) override;
  void openVisit(Bytes hello) override;
  void startRace(std::vector<Candidate> candidates, std::optional<Bytes> ticket) override;
  void tick() override;
  void pathAnswered(const PathRace::Path& path, double rttMs) override;
  void send(ByteView bytes) override;
  void send(ByteView bytes, const PathRace::Path& path) override;
  void migrate() override;
  void close() override;
  std::optional<PathRace::Path> currentPath() const override;
  void setSeal(Seal seal) override;
  void setOnEvent(OnEvent onEvent) override;
  void setDirectBlockedUntil(double until) override;

  // Test side.
  const std::string& hostID() const { return hostID_; }
  std::vector<Call> calls() const;
  std::vector<Call> calls(const std::string& name) const;
  // Posted to the queue, then delivered to the owner's handler.
  void emit(Event event);
  void setCurrentPath(std::optional<PathRace::Path> path);
  // Gathering ends at once with these candidates unless held; a held one ends at finishGather().
  std::vector<Candidate> gathered;
  bool holdGather = false;
  void finishGather();
  std::optional<double> directBlockedUntil() const;
  bool closed() const;
  Seal sealer() const;

 private:
  void record(Call call);
  Queue& queue_;
  const std::string hostID_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::optional<PathRace::Path> current_;
  Seal seal_;
  OnEvent onEvent_;
  Gathered then_;
  std::optional<double> directBlockedUntil_;
  bool raceStarted_ = false;
  bool closed_ = false;
};

class FakeAwayLinks {
 public:
  AwayLinkPort::Factory factory();
  std::vector<std::shared_ptr<FakeAwayLink>> made() const;
  std::shared_ptr<FakeAwayLink> last() const;
  std::atomic<bool> fail{false};
  int attempts() const;
  // Set on each link made.
  std::vector<Candidate> gathered;
  bool holdGather = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeAwayLink>> made_;
  int attempts_ = 0;
};

}  // namespace qx::testing

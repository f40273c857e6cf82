#pragma once
// A scripted rendezvous socket for tests: records what the client sends and lets the test play
// the service (open, texts, frames, pongs, the end), each posted to the queue as the real
// socket does. Drive it from the test thread; flush() waits until the queue ran what is posted.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/outside/RendezvousSocket.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx::testing {

class FakeRendezvousSocket final : public RendezvousSocket, public std::enable_shared_from_this<FakeRendezvousSocket> {
 public:
  FakeRendezvousSocket(http::Url url, Queue& queue, Callbacks callbacks)
      : url(std::move(url)), queue_(queue), callbacks_(std::move(callbacks)) {}

  bool sendText(std::string text) override {
    if (closedWith || ended_) return false;
    texts.push_back(std::move(text));
    return true;
  }
  bool sendBinary(Bytes bytes) override {
    if (closedWith || ended_) return false;
    binaries.push_back(std::move(bytes));
    return true;
  }
  void ping(std::function<void(bool)> done) override { pings.push_back(std::move(done)); }
  void close(std::uint16_t code) override {
    if (!closedWith) closedWith = code;
  }

  // The service's side.
  void open() {
    post([](FakeRendezvousSocket& s) {
      if (s.callbacks_.onOpen) s.callbacks_.onOpen();
    });
  }
  void text(std::string text) {
    post([text](FakeRendezvousSocket& s) {
      if (s.callbacks_.onText) s.callbacks_.onText(text);
    });
  }
  void binary(Bytes bytes) {
    post([bytes](FakeRendezvousSocket& s) {
      if (s.callbacks_.onBinary) s.callbacks_.onBinary(bytes);
    });
  }
  void end(End end) {
    post([end](FakeRendezvousSocket& s) {
      s.ended_ = true;
      if (s.callbacks_.onEnd) s.callbacks_.onEnd(end);
    });
  }
  // Answers the oldest unanswered ping.
  void pong(bool ok) {
    post([ok](FakeRendezvousSocket& s) {
      if (s.answered_ < s.pings.size()) s.pings[s.answered_++](ok);
    });
  }
  void flush() {
    queue_.sync([] {});
  }

  const http::Url url;
  std::vector<std::string> texts;
  std::vector<Bytes> binaries;
  std::vector<std::function<void(bool)>> pings;
  std::optional<std::uint16_t> closedWith;

 private:
  template <class F>
  void post(F fn) {
    std::weak_ptr<FakeRendezvousSocket> weak = shared_from_this();
    queue_.async([weak, fn] {
      auto self = weak.lock();
      // Like the real socket: nothing reaches the owner after its close().
      if (self && !self->closedWith) fn(*self);
    });
    flush();
  }

  Queue& queue_;
  Callbacks callbacks_;
  bool ended_ = false;
  std::size_t answered_ = 0;
};

// Hands out fake sockets and keeps them for the test, in the order they were made.
struct FakeRendezvousService {
  std::vector<std::shared_ptr<FakeRendezvousSocket>> sockets;

  RendezvousSocket::Connect connect() {
    return [this](const http::Url& url, Queue& queue, RendezvousSocket::Callbacks callbacks) {
      auto socket = std::make_shared<FakeRendezvousSocket>(url, queue, std::move(callbacks));
      sockets.push_back(socket);
      return std::shared_ptr<RendezvousSocket>(socket);
    };
  }
  FakeRendezvousSocket& last() { return *sockets.back(); }
};

}  // namespace qx::testing

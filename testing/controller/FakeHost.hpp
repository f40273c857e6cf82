#pragma once
// A host behind FakeDatagramConnections, for tests in virtual time: answers session and pairing
// hellos with fixed handshake keys, opens what the client seals, records it with the time, and
// seals what the test sends. Attach it to FakeConnections and every connection the client makes
// reaches it; it answers on the connection it last heard from.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/Candidate.hpp"
#include "kit/protocol/Packet.hpp"
#include "kit/security/PairedMac.hpp"
#include "kit/security/PairingCode.hpp"
#include "kit/security/SecureChannel.hpp"
#include "testing/controller/ControllerFakes.hpp"

namespace qx::testing {

class FakeHost {
 public:
  struct Heard {
    double at = 0;
    std::size_t connection = 0;
    Bytes raw;
    std::optional<Packet> packet;  // opened with the session, or decoded when plain
    bool sealed = false;
  };

  FakeHost();

  // The host's id, name, and the device it knows.
  std::string macID = "00112233445566778899aabbccddeeff";
  std::string macName = "Studio";
  Bytes deviceID = Bytes(16, 0x42);
  Bytes key = Bytes(32, 0x17);
  std::uint32_t sessionID = 0x01020304;
  std::vector<Candidate> candidates;
  std::optional<Bytes> ticket;
  // Answer session hellos (else stay silent).
  std::atomic<bool> answerHellos{true};
  // When set, every datagram from the client is answered with {versionByte, 6, 0}.
  std::optional<std::uint8_t> versionByte;
  std::atomic<bool> answerPings{true};
  // The pairing code it accepts.
  std::optional<PairingCode> code;

  // A record the client can connect with.
  PairedMac mac(std::optional<std::string> host = std::string("192.168.1.20:5000")) const;
  void attach(FakeConnections& connections);

  std::vector<Heard> heard() const;
  // Opened packets of one case, in order.
  template <class T>
  std::vector<T> packets() const {
    std::vector<T> out;
    for (const Heard& h : heard()) {
      if (h.sealed && h.packet) {
        if (const auto* v = std::get_if<T>(&*h.packet)) out.push_back(*v);
      }
    }
    return out;
  }
  template <class T>
  std::vector<T> controls() const {
    std::vector<T> out;
    for (const ControlMessage& c : packets<ControlMessage>()) {
      if (const auto* v = std::get_if<T>(&c)) out.push_back(*v);
    }
    return out;
  }
  // Times of the plain hellos heard.
  std::vector<double> helloTimes() const;
  // The last hello's resume secret, when its payload carried one.
  std::optional<Bytes> resumeSeen() const;
  bool inSession() const;
  // The candidates the last session hello carried.
  std::optional<std::vector<Candidate>> candidatesSeen() const {
    std::lock_guard lock(mutex_);
    return candidatesSeen_;
  }
  // The device name the last pairing hello carried.
  std::optional<std::string> pairingName() const;
  bool pairingSession() const;
  void clear();

  // Seals with the session and delivers on the last connection; false without a session.
  bool send(const Packet& packet);
  // Raw bytes on the last connection.
  void sendRaw(Bytes datagram);
  // The reply to a hello that came another way (a rendezvous visit); absent when not answered.
  std::optional<Bytes> answer(const Bytes& helloDatagram);
  // Opens a sealed datagram that came another way, and records it.
  std::optional<Packet> open(const Bytes& datagram, double at = 0);
  // Seals without sending (a test builds datagrams for the fuzzer or a replay).
  std::optional<Bytes> seal(const Packet& packet);

 private:
  void received(FakeDatagramConnection& connection, const Bytes& datagram, double at);
  std::optional<Bytes> hello(const HelloBody& hello);

  mutable std::mutex mutex_;
  std::vector<Heard> heard_;
  std::optional<SecureChannel> channel_;
  bool pairing_ = false;
  std::optional<Bytes> resume_;
  std::optional<std::string> pairingName_;
  std::optional<std::vector<Candidate>> candidatesSeen_;
  std::vector<int> partOrder_;
  std::shared_ptr<FakeDatagramConnection> last_;
  std::vector<std::shared_ptr<FakeDatagramConnection>> connections_;
};

}  // namespace qx::testing

// Peers, their admission and the first routing step of every datagram.
#include <algorithm>
#include <cassert>

#include "kit/protocol/Wire.hpp"
#include "kit/service/HostService.hpp"

namespace qx {

// Decides which senders become peers and routes each datagram to the hello or the session code.
// Connections, away addresses and mailboxes come in by separate entry points but share one table,
// peers_, and one admission test, admit(). A connection that finds no room may wait in waiting_
// until its first datagram decides; the other two kinds bring that datagram with them. Everything
// runs on the service queue, so lookups and changes to the tables need no lock.
std::size_t HostService::PeerKeyHash::operator()(const PeerKey& key) const noexcept {
  const std::size_t kind = key.index();
  std::size_t value = 0;
  if (const auto* c = std::get_if<ConnectionKey>(&key)) {
    value = std::hash<std::uint64_t>{}(c->id);
  } else if (const auto* a = std::get_if<AwayKey>(&key)) {
    value = std::hash<PeerAddress>{}(a->address);
  } else if (const auto* m = std::get_if<MailboxKey>(&key)) {
    value = std::hash<std::uint32_t>{}(m->number);
  }
  // Mixing in the kind separates equal numbers of different kinds: where integers hash to
  // themselves, connection 5 gives 5 * 31 + 0 = 155 and mailbox 5 gives 5 * 31 + 2 = 157.
  return value * 31 + kind;
}

bool HostService::mayEnter(const Peer& peer) const {
  if (access_ == Access::off) return false;
  if (access_ == Access::home && !homePeer(peer)) return false;
  return true;
}

void HostService::file(const PeerPtr& peer) {
  // Counts up and is not reused, so comparing two values tells which peer was filed first,
  // whatever the clock says.
  peer->filed = ++filedCount_;
  peers_[peer->key] = peer;
  ensureTimer();
}

// Without `first` this files a peer only when there is room and displaces nobody. On false the
// caller still owns the peer and must cancel it or let it wait.
bool HostService::admit(const PeerPtr& peer, std::optional<ByteView> first) {
  if (!mayEnter(*peer)) return false;
  const auto sameSource = std::count_if(peers_.begin(), peers_.end(),
                                        [&](const auto& entry) { return entry.second->source == peer->source; });
  const bool tableFull = peers_.size() >= maxPeers;
  const bool shareFull = sameSource >= maxPeersPerSource_;
  if (!tableFull && !shareFull) {
    file(peer);
    return true;
  }
  // Full of peers that may never have said anything meaningful: a real hello is worth more than
  // the oldest of them. When the source's share is full, only one of its own frees a place.
  if (!first) return false;
  auto packet = Wire::decode(*first);
  if (!packet || !std::holds_alternative<HelloBody>(*packet)) return false;
  PeerPtr oldest;
  for (const auto& [key, candidate] : peers_) {
    if (candidate->decoded) continue;
    // With 16 peers of one source filed, a 17th can only replace one of those 16, even if the
    // table has free places; otherwise one source could push out the others.
    if (shareFull && candidate->source != peer->source) continue;
    if (!oldest || candidate->filed < oldest->filed) oldest = candidate;
  }
  if (!oldest) return false;
  // Erased before the newcomer is filed, so the table does not grow past its limit. `oldest` is a
  // shared pointer of its own and keeps the peer alive for the cancel call.
  peers_.erase(oldest->key);
  oldest->cancel();
  file(peer);
  return true;
}

void HostService::acceptConnection(std::shared_ptr<ServiceConnection> connection) {
  auto peer = std::make_shared<Peer>(ConnectionKey{connection->id()});
  peer->source = connection->remoteText();
  peer->outside = false;
  peer->connection = connection;
  peer->lastHeard = now();
  // A flood of refused endpoints costs no more than this: the roads are made once admitted, or
  // once let wait for the first datagram when the table is full.
  if (!mayEnter(*peer)) {
    connection->cancel();
    return;
  }
  const bool filed = admit(peer);
  // At this point the connection is neither filed nor started, so cancelling it is all the cleanup
  // there is.
  if (!filed && waiting_.size() >= maxWaitingPeers) {
    connection->cancel();
    return;
  }
  std::weak_ptr<ServiceConnection> weakConnection = connection;
  peer->send = [weakConnection](ByteView datagram) {
    if (auto c = weakConnection.lock()) c->send(datagram);
  };
  peer->cancel = [weakConnection] {
    if (auto c = weakConnection.lock()) c->cancel();
  };
  if (!filed) waiting_[peer->key] = peer;
  // The handlers hold a weak service and a key, not the peer: the peer owns the connection, so a
  // captured peer would close a cycle. Looking the key up for each datagram also means that a peer
  // which lost its place is no longer heard.
  std::weak_ptr<HostService> weak = weak_from_this();
  const PeerKey key = peer->key;
  connection->start(
      [weak, key](Bytes datagram) {
        auto s = weak.lock();
        if (!s || datagram.size() < 2) return;
        if (auto it = s->peers_.find(key); it != s->peers_.end()) {
          PeerPtr found = it->second;
          s->receive(datagram, found);
          return;
        }
        auto waiting = s->waiting_.find(key);
        if (waiting == s->waiting_.end()) return;
        PeerPtr found = waiting->second;
        // Taken out before admit(), so a peer is in one table at a time and gets a single try: if
        // its first datagram earns no place, the connection is cancelled.
        s->waiting_.erase(waiting);
        if (!s->admit(found, ByteView(datagram))) {
          found->cancel();
          return;
        }
        s->receive(datagram, found);
      },
      [weak, key] {
        if (auto s = weak.lock()) {
          // The peer may be in either table when the connection ends, and erasing a missing key
          // does nothing. A session that uses the peer keeps it alive through its own pointer.
          s->peers_.erase(key);
          s->waiting_.erase(key);
        }
      });
  ensureTimer();
}

void HostService::receiveMailbox(ByteView message, std::uint32_t mailbox, std::function<void(ByteView)> reply) {
  assert(queue_->isCurrent() && "outside reach delivers on the service queue");
  if (message.size() < 2 || !outside_) return;
  const PeerKey key = MailboxKey{mailbox};
  PeerPtr peer;
  if (auto it = peers_.find(key); it != peers_.end()) {
    peer = it->second;
  } else {
    peer = std::make_shared<Peer>(key);
    // All mailboxes share this one source, so together they have one peer share and one hello
    // bucket.
    peer->source = "mailbox";
    peer->outside = true;
    // The reply function of the message that created the peer serves it from then on; one passed
    // with a later message is not used.
    peer->send = [reply = std::move(reply)](ByteView datagram) {
      if (reply) reply(datagram);
    };
    peer->cancel = [] {};
    peer->lastHeard = now();
    if (!admit(peer, message)) return;
  }
  receive(message, peer);
}

void HostService::receiveAway(ByteView datagram, ByteView address, std::uint16_t port) {
  assert(queue_->isCurrent() && "outside reach delivers on the service queue");
  if (datagram.size() < 2 || !outside_) return;
  const auto remote = PeerAddress::make(address, port);
  if (!remote) return;
  const PeerKey key = AwayKey{*remote};
  PeerPtr peer;
  if (auto it = peers_.find(key); it != peers_.end()) {
    peer = it->second;
  } else {
    peer = std::make_shared<Peer>(key);
    peer->source = remote->ipText();
    peer->outside = true;
    // A copy, so the peer can still send after outside_ has been replaced or emptied.
    auto send = outside_->send;
    const PeerAddress to = *remote;
    peer->send = [send, to](ByteView bytes) {
      if (send) send(bytes, to);
    };
    peer->cancel = [] {};
    peer->lastHeard = now();
    if (!admit(peer, datagram)) return;
  }
  receive(datagram, peer);
}

// For a connection the datagram and the cancel go as one call, as a separate cancel could overtake
// the last datagram. Away and mailbox peers have nothing to close.
void HostService::sendClosing(ByteView datagram, const Peer& peer) {
  if (peer.connection) {
    peer.connection->sendThenCancel(datagram);
  } else {
    peer.send(datagram);
  }
}

void HostService::receive(ByteView datagram, const PeerPtr& peer) {
  const double t = now();
  peer->lastHeard = t;
  // Guards the reads of bytes 0 and 1 below.
  if (datagram.size() < 2) return;
  const std::uint8_t version = datagram[0];
  const std::uint8_t type = datagram[1];
  if (type == 1) {
    // Checked again although admit() did so, because access may have been narrowed since the peer
    // was filed.
    if (access_ == Access::off) return;
    if (access_ == Access::home && !homePeer(*peer)) return;
    if (version == QX::version) {
      handleHello(datagram, peer);
      return;
    }
    // Another protocol version: tell a home sender which one we speak.
    if (!homePeer(*peer)) return;
    // Drawn from the same bucket as real hellos, so these answers are held to the same rate.
    if (!takeHelloToken(peer->source, t)) return;
    static const std::uint8_t goingAway[3] = {0x01, 0x06, 0x00};
    peer->send(ByteView(goingAway, 3));
    return;
  }
  sessionDatagram(datagram, peer, t);
}

}  // namespace qx

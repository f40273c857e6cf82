#pragma once
// One line of the connection check: a status and the fact it states. Rows have no memory; the
// model derives them from its state on every read (HostModel::checkRows).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/core/Permission.hpp"

namespace qx {

class HostModel;

namespace fact {
#define QX_FACT(Name)                                       \
  struct Name {                                             \
    friend bool operator==(const Name&, const Name&) = default; \
  }
struct Screen {
  Permission permission = Permission::testMode;
  friend bool operator==(const Screen&, const Screen&) = default;
};
struct Input {
  Permission permission = Permission::testMode;
  friend bool operator==(const Input&, const Input&) = default;
};
struct KeepAwake {
  bool on = false;
  bool pluggedIn = false;
  friend bool operator==(const KeepAwake&, const KeepAwake&) = default;
};
struct Visitors {
  std::int64_t count = 0;
  friend bool operator==(const Visitors&, const Visitors&) = default;
};
struct DevicesFile {
  bool saving = false;
  friend bool operator==(const DevicesFile&, const DevicesFile&) = default;
};
struct SameWiFi {
  std::optional<std::int64_t> rttMs;
  friend bool operator==(const SameWiFi&, const SameWiFi&) = default;
};
struct Picture {
  std::int64_t fps = 0;
  std::optional<std::int64_t> latencyMs;
  friend bool operator==(const Picture&, const Picture&) = default;
};
QX_FACT(AccessOff);
QX_FACT(AccessHome);
QX_FACT(AccessOutside);
QX_FACT(Ready);
QX_FACT(NotReady);
QX_FACT(LocalNetworkUnknown);
QX_FACT(LocalNetworkDenied);
QX_FACT(NotFound);
QX_FACT(Connecting);
QX_FACT(WaitingForYes);
QX_FACT(Ended);
QX_FACT(Update);
QX_FACT(Rejected);
QX_FACT(Paused);
QX_FACT(NeedsScreenRecording);
QX_FACT(NeedsAccessibility);
QX_FACT(Locked);
QX_FACT(DisplayAsleep);
#undef QX_FACT
}  // namespace fact

struct CheckRow {
  enum class Status : std::uint8_t { ok, warn, fail };
  // In this order of cases; only the first five with payloads and the access, readiness and
  // local-network ones are built by the host.
  using Fact = std::variant<fact::Screen, fact::Input, fact::KeepAwake, fact::Visitors, fact::DevicesFile,
                            fact::SameWiFi, fact::Picture, fact::AccessOff, fact::AccessHome, fact::AccessOutside,
                            fact::Ready, fact::NotReady, fact::LocalNetworkUnknown, fact::LocalNetworkDenied,
                            fact::NotFound, fact::Connecting, fact::WaitingForYes, fact::Ended, fact::Update,
                            fact::Rejected, fact::Paused, fact::NeedsScreenRecording, fact::NeedsAccessibility,
                            fact::Locked, fact::DisplayAsleep>;

  Status status = Status::ok;
  Fact fact;

  // The case name with its payload, e.g. "keepAwake(on:true,pluggedIn:false)".
  std::string identity() const { return identityOf(fact); }
  static std::string identityOf(const Fact& fact);

  // A button under a row: its label and what it does.
  struct Action {
    std::string label;
    std::function<void()> run;
  };
  // The row's title; empty for facts the host does not build.
  static std::string title(const Fact& fact);
  // The row's sentence under the title, when it has one; hostAppName enters some of them.
  static std::optional<std::string> detail(const Fact& fact, std::string_view hostAppName);
  // The row's fix, acting on model (which must outlive the action).
  static std::optional<Action> action(const Fact& fact, HostModel& model);

  friend bool operator==(const CheckRow&, const CheckRow&) = default;
};

std::string_view name(CheckRow::Status status);

}  // namespace qx

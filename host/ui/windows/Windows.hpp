#pragma once
// The four window owners. Each makes its window once, keeps it on close and reuses it.
#include <QElapsedTimer>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

#include "host/core/HostModel.hpp"
#include "host/core/views/PanelPresentation.hpp"
#include "host/ui/views/ApprovalView.hpp"
#include "host/ui/views/FirstRunView.hpp"
#include "host/ui/views/HostCheckView.hpp"
#include "host/ui/views/HostPanel.hpp"
#include "host/ui/views/PairingCodeBlock.hpp"
#include "host/ui/windows/ModelBinding.hpp"
#include "host/ui/windows/ScreenFit.hpp"

namespace qx {

class ApprovalView;
class FirstRunView;
class HostCheckView;
class HostPanel;

// Keeps a model's permission watch while a window is on screen: one watcher per shown window.
class PermissionWatch {
 public:
  explicit PermissionWatch(HostModel& model) : model_(model) {}
  ~PermissionWatch() { set(false); }
  void set(bool on) {
    if (on == on_) return;
    on_ = on;
    model_.watchPermissions(on);
  }

 private:
  HostModel& model_;
  bool on_ = false;
};

class PanelWindow {
 public:
  struct Options {
    bool hasTray = true;
    PanelActions actions;
    QrMaker qr;
    DateContext dates;
    std::optional<Date> now;
  };
  PanelWindow(HostModel& model, Options options);
  ~PanelWindow();
  // A tray click: opens under (or above) anchor, or at the pointer; closes an open panel. A
  // toggle within 200 ms of a hide is the click that hid it and does nothing.
  void toggle(const QRect& anchor);
  // Opens and never closes.
  void show();
  void hide();
  bool isVisible() const;
  // The window and its panel are made on first use, so the app's start pays for neither.
  FittedWindow* window();
  HostPanel* panel();
  static constexpr int guardMs = 200;

 private:
  void make();
  void place(const QRect& anchor);
  HostModel& model_;
  Options options_;
  FittedWindow* window_ = nullptr;
  HostPanel* panel_ = nullptr;
  ModelBinding binding_;
  QElapsedTimer sinceHide_;
  QRect anchor_;
};

class ApprovalWindow {
 public:
  ApprovalWindow(HostModel& model);
  ~ApprovalWindow();
  // A fresh view of the pending question, re-centred, raised without taking the keyboard.
  void show();
  void close();
  bool isVisible() const;
  // Made on first use.
  FittedWindow* window();
  ApprovalView* view() const { return view_; }

 private:
  HostModel& model_;
  FittedWindow* window_ = nullptr;
  QPointer<ApprovalView> view_;
  ModelBinding binding_;
};

class FirstRunWindow {
 public:
  FirstRunWindow(HostModel& model, QrMaker qr);
  ~FirstRunWindow();
  // Only when no device is let in and it was never offered; the flag is written first.
  void showIfNeeded(Defaults& defaults);
  bool isVisible() const;
  void bringToFront();
  void close();
  FittedWindow* window() const { return window_; }
  FirstRunView* view() const { return view_; }
  static constexpr const char* shownKey = "firstRunShown";

 private:
  HostModel& model_;
  QrMaker qr_;
  FittedWindow* window_ = nullptr;
  QPointer<FirstRunView> view_;
  std::unique_ptr<ModelBinding> binding_;
  PermissionWatch watch_;
};

class CheckWindow {
 public:
  explicit CheckWindow(HostModel& model);
  ~CheckWindow();
  // A fresh view each show, re-centred, in front.
  void show();
  void close();
  bool isVisible() const;
  FittedWindow* window() const { return window_; }
  HostCheckView* view() const { return view_; }

 private:
  HostModel& model_;
  FittedWindow* window_ = nullptr;
  QPointer<HostCheckView> view_;
  ModelBinding binding_;
  PermissionWatch watch_;
};

}  // namespace qx

#pragma once
// Who is connected now: the first visitor with its time and route, pause and warnings, the
// buttons, and how many more are connected.
#include <QWidget>

#include "host/core/views/PanelPresentation.hpp"

namespace qx {

class LiveSeal;
class RouteLine;
class SymbolLabel;
class ThemeButton;
class ThemeText;

class VisitorView : public QWidget {
  Q_OBJECT
 public:
  VisitorView(HostModel& model, DateContext dates, QWidget* parent = nullptr);
  void refresh();
  LiveSeal* seal() const { return seal_; }
  ThemeText* title() const { return title_; }
  RouteLine* route() const { return route_; }
  SymbolLabel* pausedNote() const { return paused_; }
  SymbolLabel* screenWarning() const { return warning_; }
  ThemeButton* pauseButton() const { return pause_; }
  ThemeButton* disconnectButton() const { return disconnect_; }
  ThemeText* more() const { return more_; }

 private:
  HostModel& model_;
  DateContext dates_;
  LiveSeal* seal_;
  ThemeText* since_;
  ThemeText* title_;
  RouteLine* route_;
  SymbolLabel* paused_;
  SymbolLabel* warning_;
  ThemeButton* openSettings_;
  ThemeButton* disconnect_;
  ThemeButton* pause_;
  ThemeText* more_;
  std::string deviceID_;
};

}  // namespace qx

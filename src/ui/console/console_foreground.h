#pragma once
// Whether the operator is at the console, as the window's clock samples it for the foreground tracker: the
// main window active, or another of the console's windows, or the console put aside by its own work (a
// capture, a file dialog).
#include <functional>

#include "session/foreground_tracker.h"

class QWidget;

namespace velquor {

class ConsoleForeground {
 public:
  // `aside`: the console has put itself aside for the operator's work.
  ConsoleForeground(const QWidget& window, std::function<bool()> aside);

  // Tests: whether the console (any of its windows) is in the foreground, in place of asking the desktop.
  void SetProbe(std::function<bool()> probe) { probe_ = std::move(probe); }
  bool IsForeground() const;
  // One tick of the tracker; `away` is the window's record, which the tracker follows.
  ForegroundTracker::Change Tick(bool away);
  // A change of the foreground the last ticks have not settled yet.
  bool Undecided() const { return tracker_.Undecided(Sample()); }

 private:
  ForegroundTracker::Sample Sample() const;

  const QWidget& window_;
  std::function<bool()> aside_;
  std::function<bool()> probe_;
  ForegroundTracker tracker_;
};

}  // namespace velquor

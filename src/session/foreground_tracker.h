#pragma once
// Whether the operator has left the console for another application, looked at once a second. Only that is
// leaving: while the console has put itself aside (a capture, a file dialog), while one of its own dialogs
// or tool windows is the active window, and for a moment after either, the operator is still at the
// console.
namespace velquor {

class ForegroundTracker {
 public:
  struct Sample {
    // The console's main window is the active window.
    bool mainActive = false;
    // One of the console's windows (the main window, its dialogs, its tool windows) is the active window.
    bool consoleActive = false;
    // The console stepped aside itself: its capture or its file dialog is under way.
    bool consoleAside = false;
  };
  enum class Change { None, Left, Returned };

  // The focus may rest nowhere between two of the console's own windows, and a window the console shows
  // again takes a moment to become active: so many ticks pass before that counts as leaving.
  static constexpr int kGraceTicks = 1;
  static constexpr int kAsideGraceTicks = 3;

  Change Tick(const Sample& sample);
  // Another part of the console decided the state (tests, a window that knows better).
  void SetAway(bool away);

  bool Away() const { return away_; }
  // Whether a tick with this sample could change anything: the clock must keep running.
  bool Undecided(const Sample& sample) const;

 private:
  bool away_ = false;
  int grace_ = 0;
};

}  // namespace velquor

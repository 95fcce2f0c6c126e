#include "ui/console/console_foreground.h"

#include <QApplication>
#include <QWidget>

namespace velquor {

ConsoleForeground::ConsoleForeground(const QWidget& window, std::function<bool()> aside)
    : window_(window), aside_(std::move(aside)) {}

bool ConsoleForeground::IsForeground() const {
  if (probe_) return probe_();
  return window_.isVisible() && !window_.isMinimized() && window_.isActiveWindow();
}

ForegroundTracker::Change ConsoleForeground::Tick(bool away) {
  tracker_.SetAway(away);
  return tracker_.Tick(Sample());
}

ForegroundTracker::Sample ConsoleForeground::Sample() const {
  ForegroundTracker::Sample sample;
  sample.mainActive = IsForeground();
  // A probe (tests) answers for the whole console.
  QWidget* active = probe_ ? nullptr : QApplication::activeWindow();
  sample.consoleActive = sample.mainActive || (active != nullptr && active != &window_);
  sample.consoleAside = aside_();
  return sample;
}

}  // namespace velquor

#pragma once
// The screen-capture window of the console's tests. The console makes a new tool for every capture, so what
// the test decides and sees lives in a CaptureScript that outlives them: a capture answers at once with the
// script's outcome or, when the script holds, stays open until the test finishes it.
#include <QWidget>
#include <functional>
#include <string>
#include <utility>

#include "ui/app/console_seams.h"

namespace velquor::test {

struct CaptureScript {
  bool hold = false;
  bool ok = false;
  std::string path{};
  int started = 0;
  // The console's window was hidden when the last capture began.
  bool hiddenWhileCapturing = false;
  // The answer to a capture held open, until Finish.
  std::function<void(bool, const std::string&)> pending{};

  void Finish(bool result, const std::string& file) {
    auto done = std::move(pending);
    pending = nullptr;
    done(result, file);
  }
};

class ScriptedCapture : public ScreenCaptureTool {
 public:
  explicit ScriptedCapture(CaptureScript& script) : script_(script) {}
  void Capture(QWidget* owner, std::function<void(bool, const std::string&)> done) override {
    ++script_.started;
    script_.hiddenWhileCapturing = owner && !owner->window()->isVisible();
    if (script_.hold) {
      script_.pending = std::move(done);
    } else {
      done(script_.ok, script_.ok ? script_.path : std::string());
    }
  }

 private:
  CaptureScript& script_;
};

}  // namespace velquor::test

#pragma once
// Hands the tool windows to the console and the start-up: the screen capture behind the chat pane's
// screenshot button, and the debug window that start-up opens when "general/DebugServer" is 1.
#include <memory>

#include "ui/console/console_seams.h"

namespace velquor {

// The chat pane's capture: a TScreenSnapForm over the whole desktop.
class ScreenSnapTool : public ScreenCaptureTool {
 public:
  void Capture(QWidget* owner, std::function<void(bool ok, const std::string& jpegPath)> done) override;
};

// Installs the screen-capture factory of the console (keeping the other factories) and the start-up's
// debug-window factory. Call once before the start-up window is made.
void InstallToolWindows();

}  // namespace velquor

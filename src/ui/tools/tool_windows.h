#pragma once
// Hands the tool windows to the console and the start-up: the console's dialogs (guest name, transfer, the
// unread-messages box, the picture viewer), the screen capture behind the chat pane's screenshot button, and
// the debug window that start-up opens when "general/DebugServer" is 1. The console knows none of them by
// name: it builds them through the factories of console_seams.h that this installs.
#include <memory>

#include "ui/app/console_seams.h"

namespace velquor {

// The chat pane's capture: a TScreenSnapForm over the whole desktop.
class ScreenSnapTool : public ScreenCaptureTool {
 public:
  void Capture(QWidget* owner, std::function<void(bool ok, const std::string& jpegPath)> done) override;
};

// Installs the factories of the console's dialogs and its picture viewer, keeping the other factories.
void InstallVisitorDialogs();

// InstallVisitorDialogs, the screen-capture factory of the console and the start-up's debug-window factory.
// Call once before the start-up window is made.
void InstallToolWindows();

}  // namespace velquor

#pragma once
// Starting the web engine takes most of a second. The login dialog starts it while the login is on the wire,
// and the console lets it go once its own views hold the renderer. The engine lives a layer above the
// dialogs, so it registers what starting and ending mean; without that (tests) both do nothing.
#include <functional>

namespace velquor {

void SetEngineWarmUp(std::function<void()> start, std::function<void()> end);
void StartEngineWarmUp();
void EndEngineWarmUp();

}  // namespace velquor

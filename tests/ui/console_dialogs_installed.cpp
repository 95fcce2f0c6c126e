// Every console a ui test builds gets the real dialogs, as the program's start installs them; a test that
// wants a fake replaces single factories and keeps the others.
#include "ui/tools/tool_windows.h"

namespace {

const bool installed = (velquor::InstallVisitorDialogs(), true);

}  // namespace

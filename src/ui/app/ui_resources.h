#pragma once

namespace velquor {

// Registers the resources compiled into velquor_ui (built-in sounds, pictures). A static library's resources
// are only kept by the linker when something calls this; calling it again does nothing.
void InitUiResources();

}  // namespace velquor

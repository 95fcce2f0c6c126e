#pragma once
#include <QIcon>
#include <QString>

namespace velquor {

// Registers the resources compiled into velquor_ui (built-in sounds, the console's pictures that the tool
// windows show too). A static library's resources
// are only kept by the linker when something calls this; calling it again does nothing.
void InitUiResources();

// An icon of the resources (":/console/page.xpm") with its picture drawn for a screen scaled by two
// (":/console/page@2x.xpm") when there is one. Qt adds that picture by itself only when the application
// already runs scaled at the icon's creation; this one is sharp on whatever screen a window lands.
QIcon ResourceIcon(const QString& path);

}  // namespace velquor

/*
 * Registers the compiled-in resources once, through a static set on the first call, and builds
 * icons from a picture and its optional double-size twin.
 */
#include "ui/app/ui_resources.h"

#include <QPixmap>
#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitQrcFiles() {
  Q_INIT_RESOURCE(sounds);
  Q_INIT_RESOURCE(console);
}

namespace velquor {

void InitUiResources() {
  static const bool done = (InitQrcFiles(), true);
  (void)done;
}

QIcon ResourceIcon(const QString& path) {
  QIcon icon;
  icon.addPixmap(QPixmap(path));
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  QPixmap doubled(dot < 0 ? path + QStringLiteral("@2x") : QString(path).insert(dot, QStringLiteral("@2x")));
  // A missing file gives a null pixmap, which is left out.
  if (!doubled.isNull()) {
    doubled.setDevicePixelRatio(2.0);
    icon.addPixmap(doubled);
  }
  return icon;
}

}  // namespace velquor

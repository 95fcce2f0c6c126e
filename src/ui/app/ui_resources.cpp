#include "ui/app/ui_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitSoundResources() {
  Q_INIT_RESOURCE(sounds);
}

namespace velquor {

void InitUiResources() {
  static const bool done = (InitSoundResources(), true);
  (void)done;
}

}  // namespace velquor

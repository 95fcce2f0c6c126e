#pragma once
#include <QIcon>

namespace velquor {

// The console's pictures by the old icon resource numbers: 0 main, 1 away, 3 and 4 the message blink,
// 5 re-login; 100 plus a detail tab for that tab's icon.
QIcon ConsoleIcon(int resource);

}  // namespace velquor

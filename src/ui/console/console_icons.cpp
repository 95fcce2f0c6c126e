#include "ui/console/console_icons.h"

#include "ui/app/ui_resources.h"
#include "ui/console/visitor_detail_pane.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

QIcon ConsoleIcon(int resource) {
  InitConsoleResources();
  const char* name = "tray_main";
  switch (resource) {
    case 1:
      name = "tray_away";
      break;
    case 3:
      name = "tray_msg1";
      break;
    case 4:
      name = "tray_msg2";
      break;
    case 5:
      name = "tray_relogin";
      break;
    case 100 + TabInfo:
      name = "guest";
      break;
    case 100 + TabTrack:
      name = "page";
      break;
    case 100 + TabRecords:
      name = "state_chat_mine";
      break;
    case 100 + TabPage:
      name = "referrer";
      break;
    case 100 + TabMember:
      name = "operator_mine";
      break;
    default:
      break;
  }
  return ResourceIcon(QStringLiteral(":/console/%1.xpm").arg(QLatin1String(name)));
}

}  // namespace velquor

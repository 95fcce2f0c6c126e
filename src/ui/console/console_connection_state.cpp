#include "ui/console/console_connection_state.h"

#include <QLabel>
#include <QStringList>
#include <QTreeView>
#include <algorithm>

#include "session/client.h"
#include "ui/app/qt_text.h"
#include "ui/console/chat_pane.h"
#include "ui/console/console_status_bar.h"
#include "ui/console/console_tray.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

ConsoleConnectionState::ConsoleConnectionState(const Client& client, ConsoleStatusBar& status,
                                               ConsoleTray& tray, VisitorListView& list, TChatPane& chat)
    : client_(client), status_(status), tray_(tray), list_(list), chat_(chat) {}

void ConsoleConnectionState::Show() {
  QLabel* panel = status_.Panel(4);
  const bool down = client_.ConnectionInterrupted();
  QString note;
  if (down) {
    const qint64 seconds = std::max<qint64>(0, client_.NowUtc() - client_.InterruptedSince());
    note = QString::fromUtf8("连接中断，正在重连…（%1秒）").arg(seconds);
  }
  if (panel != nullptr) {
    panel->setText(note);
    panel->setAccessibleName(note.isEmpty() ? QString::fromUtf8("连接状态") : note);
  }
  if (tray_.Notifier()) tray_.Notifier()->SetConnectionNote(note);
  // The rows are what the service told before the outage: shown grey until the list is fresh again.
  QTreeView* view = list_.View();
  const bool stale = view->property("stale").toBool();
  if (stale != down) {
    view->setProperty("stale", down);
    view->setStyleSheet(down ? QStringLiteral("QTreeView{color:#9a9a9a;}") : QString());
    view->setAccessibleDescription(down ? QString::fromUtf8("列表暂未更新") : QString());
  }
}

void ConsoleConnectionState::ShowReconnected(const ReconnectedEvent& event) {
  QString text = QString::fromUtf8("连接已恢复");
  if (!event.endedChats.empty()) {
    QStringList names;
    for (const std::string& name : event.endedChats) names << Q(name);
    text += QString::fromUtf8("；中断期间结束的对话：") + names.join(QString::fromUtf8("、")) +
            QString::fromUtf8("（记录见“我的历史对话”）");
  }
  chat_.ShowTip(text);
}

}  // namespace velquor

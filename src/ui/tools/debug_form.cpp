#include "ui/tools/debug_form.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "app/app_config.h"
#include "session/client.h"

namespace velquor {

TDebugForm::TDebugForm(Client& client, QTimer* updateTimer)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      client_(client),
      updateTimer_(updateTimer) {
  setObjectName(QStringLiteral("TDebugForm"));
  setFixedSize(321, 106);
  setWindowTitle(Caption(client));

  btnStopPush = AddButton("btnStopPush", "停止定时收消息", QRect(4, 4, 100, 23));
  btnStopPush->setToolTip(QString::fromUtf8("停止定时收消息和保持在线"));
  btnStartPush = AddButton("btnStartPush", "启动定时收消息", QRect(108, 4, 100, 23));
  btnCleanVisitorSession = AddButton("btnCleanVisitorSession", "清理一次服超时", QRect(212, 4, 105, 23));
  btnStopUpdate = AddButton("btnStopUpdate", "停止定时升级", QRect(4, 30, 100, 23));
  btnStartUpdate = AddButton("btnStartUpdate", "启动定时升级", QRect(108, 30, 100, 23));
  edtPDTUrl = new QLineEdit(QString::fromUtf8("粘贴全部DebugURL以启动调试模式"), this);
  edtPDTUrl->setAccessibleName(QStringLiteral("DebugURL"));
  edtPDTUrl->setObjectName(QStringLiteral("edtPDTUrl"));
  edtPDTUrl->setGeometry(4, 56, 313, 21);
  btnStartDebugMode = AddButton("btnStartDebugMode", "启动调试模式", QRect(4, 80, 100, 23));
  btnStopDebugMode = AddButton("btnStopDebugMode", "停止调试模式", QRect(108, 80, 100, 23));

  connect(btnStopPush, &QPushButton::clicked, this, [this] { btnStopPushClick(); });
  connect(btnStartPush, &QPushButton::clicked, this, [this] { btnStartPushClick(); });
  connect(btnStopUpdate, &QPushButton::clicked, this, [this] { btnStopUpdateClick(); });
  connect(btnStartUpdate, &QPushButton::clicked, this, [this] { btnStartUpdateClick(); });
  connect(btnCleanVisitorSession, &QPushButton::clicked, this, [this] { btnCleanVisitorSessionClick(); });
  connect(btnStartDebugMode, &QPushButton::clicked, this, [this] { btnStartDebugModeClick(); });
  connect(btnStopDebugMode, &QPushButton::clicked, this, [this] { btnStopDebugModeClick(); });
  edtPDTUrl->installEventFilter(this);
}

TDebugForm::~TDebugForm() = default;

QString TDebugForm::Caption(const Client& client) {
  // Read once by the constructor, so a later change of the trace setting does not alter an open
  // window's title.
  QString caption = QString::fromStdString(client.CurrentUser().oplogin) + QStringLiteral(" DebugServer");
  if (GetAppConfig().GetInt(keys::kTrace) == 1) caption += QStringLiteral(" trace");
  return caption;
}

QPushButton* TDebugForm::AddButton(const char* name, const char* caption, QRect geometry) {
  // The window is the Qt parent and deletes the button; the members only point to it.
  auto* button = new QPushButton(QString::fromUtf8(caption), this);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  return button;
}

void TDebugForm::btnStopPushClick() {
  client_.StopKeepalive();
}

void TDebugForm::btnStartPushClick() {
  client_.StartKeepalive();
}

void TDebugForm::btnStopUpdateClick() {
  // The QPointer is null when no timer was given or the timer has been destroyed; the click then
  // does nothing.
  if (updateTimer_) updateTimer_->stop();
}

void TDebugForm::btnStartUpdateClick() {
  // Starts with the interval the timer already has; if it is running, the wait begins anew.
  if (updateTimer_) updateTimer_->start();
}

void TDebugForm::btnCleanVisitorSessionClick() {
  client_.RequestUrl("/ping.php");
}

void TDebugForm::btnStartDebugModeClick() {
  // The text is passed on exactly as it stands in the field, without trimming.
  client_.DebugUrlRequest(edtPDTUrl->text().toStdString());
}

void TDebugForm::btnStopDebugModeClick() {
  client_.XDebugCookie();
}

void TDebugForm::StartDebugModeFromClipboard() {
  client_.DebugUrlRequest(QApplication::clipboard()->text().toStdString());
  if (updateTimer_) updateTimer_->stop();
  setWindowTitle(Caption(client_) + QString::fromUtf8(" 调试模式"));
}

void TDebugForm::StopDebugModeAndResumeUpdate() {
  client_.XDebugCookie();
  if (updateTimer_) updateTimer_->start();
  setWindowTitle(Caption(client_));
}

bool TDebugForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edtPDTUrl && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->modifiers() & Qt::AltModifier) {
      if (mouse->button() == Qt::RightButton) {
        StartDebugModeFromClipboard();
        return true;
      }
      if (mouse->button() == Qt::LeftButton) {
        StopDebugModeAndResumeUpdate();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velquor

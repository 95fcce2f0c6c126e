#include "ui/console/console_status_bar.h"

#include <QLabel>
#include <QMouseEvent>
#include <QUrl>
#include <algorithm>

#include "app/app_config.h"
#include "session/user.h"
#include "ui/app/qt_text.h"
#include "ui/app/ui_look.h"
#include "ui/browser/browser_utils.h"

namespace velquor {

namespace {

constexpr int kStatusWidths[6] = {180, 120, 120, 100, 200, 255};

// A status-bar panel keeps its designed width while the window has room and gives it up down to the width
// of its text, so that at the window's minimum size no panel is drawn over the next.
class StatusBarPanel : public QLabel {
 public:
  StatusBarPanel(int designWidth, QWidget* parent) : QLabel(parent), designWidth_(designWidth) {}
  QSize sizeHint() const override {
    QSize hint = QLabel::sizeHint();
    hint.setWidth(std::max(hint.width(), designWidth_));
    return hint;
  }

 private:
  int designWidth_;
};

}  // namespace

ConsoleStatusBar::ConsoleStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("this"));
  setFont(DesignFont("新宋体", 12));
  setSizeGripEnabled(true);
  for (int i = 0; i < 6; ++i) {
    auto* panel = new StatusBarPanel(kStatusWidths[i], this);
    panel->setObjectName(QStringLiteral("thisPanel%1").arg(i));
    // Site ID and operator number come as the service spells them.
    panel->setTextFormat(Qt::PlainText);
    panels_.push_back(panel);
    addWidget(panel);
  }
  // The link panel: hot-light colour, underlined, 2 px left and 10 px right inset, a hand over it.
  QLabel* link = panels_[5];
  link->setContentsMargins(2, 0, 10, 0);
  QPalette palette = link->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
  link->setPalette(palette);
  QFont font = link->font();
  font.setUnderline(true);
  link->setFont(font);
  link->setCursor(Qt::PointingHandCursor);
  link->installEventFilter(this);
}

void ConsoleStatusBar::ShowUser(const User& shown) {
  const User* user = &shown;
  panels_[0]->setText(QString::fromUtf8("版本：") + Q(std::string(ProductWord())) + QStringLiteral("-") +
                      Q(VersionText()));
  panels_[1]->setText(QString::fromUtf8("网站ID：") + Q(user ? user->site : std::string()));
  panels_[2]->setText(QString::fromUtf8("工号：") + Q(user ? user->oplogin : std::string()));
  panels_[3]->setText(user && user->isAdmin ? QString::fromUtf8("身份：管理员")
                                            : QString::fromUtf8("身份：客服"));
}

bool ConsoleStatusBar::eventFilter(QObject* watched, QEvent* event) {
  if (panels_.size() > 5 && watched == panels_[5] && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (panels_[5]->rect().adjusted(2, 2, -2, -2).contains(mouse->position().toPoint())) {
      BrowserUtils::OpenExternal(QUrl(QString::fromUtf8(std::string(MakerUrl()).c_str())));
    }
    return false;
  }
  return QStatusBar::eventFilter(watched, event);
}

}  // namespace velquor

// The visitor detail tabs: two pages built here and three loaded from elsewhere, all in one view.
#include "ui/console/visitor_detail_pane.h"

#include <QMouseEvent>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "session/client.h"
#include "ui/app/ui_look.h"
#include "ui/browser/browser_form.h"
#include "ui/console/console_icons.h"
#include "ui/console/visitor_detail_pages.h"

namespace velquor {

VisitorDetailPane::VisitorDetailPane(Client& client, QWidget* parent) : QWidget(parent), client_(client) {
  setObjectName(QStringLiteral("pnldetailright"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbcVisitorDetail = new QTabBar(this);
  tbcVisitorDetail->setObjectName(QStringLiteral("tbcVisitorDetail"));
  tbcVisitorDetail->setFont(DesignFont("新宋体", 15));
  tbcVisitorDetail->setExpanding(false);
  tbcVisitorDetail->setAccessibleName(QString::fromUtf8("访客详情"));
  const char* captions[4] = {"信息", "轨迹", "记录", "页面"};
  for (int i = 0; i < 4; ++i) tbcVisitorDetail->addTab(ConsoleIcon(100 + i), QString::fromUtf8(captions[i]));
  connect(tbcVisitorDetail, &QTabBar::currentChanged, this, [this] { emit tabShown(); });
  tbcVisitorDetail->installEventFilter(this);
  layout->addWidget(tbcVisitorDetail);
  detailView = new TBrowserForm(this);
  detailView->SetTempName("info");
  // The built pages carry no charset of their own and their files are written in GB18030, the code page
  // the old browser control read them in.
  detailView->Browser()->settings()->setDefaultTextEncoding(QStringLiteral("GB18030"));
  detailView->SetProgressDisplay(true);
  detailView->Browser()->setAccessibleName(QString::fromUtf8("访客详情"));
  layout->addWidget(detailView, 1);
}

void VisitorDetailPane::AddMemberTab() {
  if (tbcVisitorDetail->count() == 4)
    tbcVisitorDetail->addTab(ConsoleIcon(100 + TabMember), QString::fromUtf8("会员"));
}

int VisitorDetailPane::TabsWidth() const {
  return tbcVisitorDetail->sizeHint().width() + 4;
}

bool VisitorDetailPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tbcVisitorDetail && event->type() == QEvent::MouseButtonPress) {
    // A click on the tab already shown reloads it; a click on another tab changes it (and shows it).
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (tbcVisitorDetail->tabAt(mouse->position().toPoint()) == tbcVisitorDetail->currentIndex())
      emit tabShown();
    return false;
  }
  return QWidget::eventFilter(watched, event);
}

bool VisitorDetailPane::IsShown(DetailTab tab) const {
  return tbcVisitorDetail->currentIndex() == tab;
}

void VisitorDetailPane::ShowHtml(const std::string& html) {
  detailView->SetProgressDisplay(false);
  detailView->SetFileContent(html);
}

void VisitorDetailPane::ShowUrl(const std::string& url, bool progress) {
  detailView->SetProgressDisplay(progress);
  detailView->Navigate(url);
}

void VisitorDetailPane::ShowVisitorInfo(const Visitor* visitor) {
  if (!IsShown(TabInfo)) return;
  if (visitor == nullptr) return detailView->Clear();
  ShowHtml(BuildVisitorInfoPage(*visitor));
}

void VisitorDetailPane::ShowVisitorTrack(const Visitor* visitor) {
  if (!IsShown(TabTrack)) return;
  if (visitor == nullptr) return detailView->Clear();
  ShowHtml(BuildVisitorTrackPage(*visitor));
}

void VisitorDetailPane::ShowChatRecords(const Visitor* visitor) {
  if (!IsShown(TabRecords)) return;
  if (visitor == nullptr) return detailView->Clear();
  std::string url = ChatRecordsUrl(client_.ServerUrl(), *visitor);
  if (url.empty()) return detailView->Clear();
  ShowUrl(url, false);
}

void VisitorDetailPane::ShowVisitorPage(const Visitor* visitor) {
  if (!IsShown(TabPage)) return;
  if (visitor == nullptr) return detailView->Clear();
  // Only web pages: the address comes from whatever the visitor's browser reported.
  std::string url = VisitorPageUrl(visitor->pageUrl);
  if (url.empty()) return detailView->Clear();
  ShowUrl(url, true);
}

void VisitorDetailPane::ShowMemberInfo(const Visitor* visitor) {
  if (!IsShown(TabMember)) return;
  if (visitor == nullptr) return detailView->Clear();
  std::string url = MemberInfoUrl(client_.ServerUrl(), client_.CurrentUser().sessionId, *visitor);
  if (url.empty()) {
    detailView->SetProgressDisplay(false);
    return detailView->Clear();
  }
  ShowUrl(url, true);
}

void VisitorDetailPane::ShowTab(const Visitor* visitor) {
  ShowVisitorInfo(visitor);
  ShowVisitorTrack(visitor);
  ShowChatRecords(visitor);
  ShowVisitorPage(visitor);
  ShowMemberInfo(visitor);
}

}  // namespace velquor

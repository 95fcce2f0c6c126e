// The console window's controls and their designed sizes.
#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app/ui_look.h"
#include "ui/console/console_memory_trim.h"
#include "ui/console/console_status_bar.h"
#include "ui/console/console_tool_bar.h"
#include "ui/console/console_web_pages.h"
#include "ui/console/customer_form.h"
#include "ui/console/quick_reply_dock.h"
#include "ui/console/visitor_detail_pane.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

namespace {

// The visitor list's share of the height under the tool bar at the first show: the designed 275 pixels
// showed about twelve rows at the default size; an operator watches the list more than anything else.
constexpr int kVisitorPaneHeight = 360;

}  // namespace

void TCustomerForm::BuildLayout() {
  resize(1048, 725);
  setMinimumSize(600, 412);
  setFont(DesignFont("新宋体", 15));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  BuildToolBar();
  layout->addWidget(toolBar_);

  mainSplitter_ = new QSplitter(Qt::Vertical, this);
  mainSplitter_->setObjectName(QStringLiteral("mainSplitter"));
  mainSplitter_->setChildrenCollapsible(false);
  layout->addWidget(mainSplitter_, 1);
  BuildVisitorPanes();
  BuildDetailPanes();
  // Both panes share what a taller window gives: more rows of the list, a longer transcript.
  mainSplitter_->setStretchFactor(0, 1);
  mainSplitter_->setStretchFactor(1, 1);
  mainSplitter_->setSizes({kVisitorPaneHeight, 725 - 34 - kVisitorPaneHeight - 22});

  statfoot = new ConsoleStatusBar(this);
  layout->addWidget(statfoot);

  tmrTime = new QTimer(this);
  tmrTime->setInterval(1000);
  connect(tmrTime, &QTimer::timeout, this, [this] {
    tmrTimeTimer();
    if (!ClockHasWork()) tmrTime->stop();
  });
  tmrTime->start();
  tmrRelogin = new QTimer(this);
  tmrRelogin->setObjectName(QStringLiteral("tmrRelogin"));
  connect(tmrRelogin, &QTimer::timeout, this, &TCustomerForm::tmrReloginTimer);
  new ConsoleMemoryTrim(this);
  tmrTerminate = new QTimer(this);
  tmrTerminate->setInterval(1000);
  connect(tmrTerminate, &QTimer::timeout, this, [this] {
    tmrTerminate->stop();
    web_->Close();
    quick_->CloseAll();
    if (dialogs_) dialogs_->CloseVisitorDialogs();
    isTerminating = true;
    close();
    QApplication::quit();
  });
}

void TCustomerForm::BuildToolBar() {
  toolBar_ = new ConsoleToolBar(this);
  connect(toolBar_, &ConsoleToolBar::acceptClicked, this, &TCustomerForm::btnAcceptClick);
  connect(toolBar_, &ConsoleToolBar::endChatClicked, this, &TCustomerForm::btnEndChatClick);
  connect(toolBar_, &ConsoleToolBar::inviteClicked, this, &TCustomerForm::btnInviteClick);
  connect(toolBar_, &ConsoleToolBar::initialChatClicked, this, &TCustomerForm::btnInitialChatClick);
  connect(toolBar_, &ConsoleToolBar::callNumClicked, this, &TCustomerForm::btnCallNumClick);
  connect(toolBar_, &ConsoleToolBar::msgNumClicked, this, &TCustomerForm::btnMsgNumClick);
  connect(toolBar_, &ConsoleToolBar::leaveMsgClicked, this, &TCustomerForm::btnLeavemsg2Click);
  connect(toolBar_, &ConsoleToolBar::chatHistoryClicked, this, &TCustomerForm::btnChatHistoryClick);
  connect(toolBar_, &ConsoleToolBar::consoleClicked, this, &TCustomerForm::btnConsoleClick);
  connect(toolBar_, &ConsoleToolBar::guanliClicked, this, &TCustomerForm::btnGuanliClick);
  connect(toolBar_, &ConsoleToolBar::codeClicked, this, &TCustomerForm::btnCodeClick);
  connect(toolBar_, &ConsoleToolBar::menuClicked, this, [this] {
    QPushButton* menu = toolBar_->MenuButton();
    if (menu_) menu_->Menu()->popup(menu->mapToGlobal(QPoint(0, menu->height())));
  });
}

void TCustomerForm::BuildVisitorPanes() {
  list_ = new VisitorListView(client, mainSplitter_);
  commands_ = new VisitorCommands(client, *list_, this);
  connect(commands_, &VisitorCommands::accepted, this, [this](bool fromList) {
    // The waiting count goes down at once; the next counter update brings the service's number.
    if (fromList) toolBar_->TakeOneCall();
    // The operator answers the question next: the keys go to the editor at once.
    chatPane->FocusInput();
  });
  connect(list_, &VisitorListView::currentVisitorChanged, this, &TCustomerForm::vstVisitorFocusChanged);
  connect(list_, &VisitorListView::visitorActivated, this, &TCustomerForm::vstVisitorDblClick);
  connect(list_, &VisitorListView::inviteRequested, this, &TCustomerForm::btnInviteClick);
  connect(list_, &VisitorListView::initialChatRequested, this, &TCustomerForm::btnInitialChatClick);
  connect(list_, &VisitorListView::endChatRequested, this, &TCustomerForm::btnEndChatClick);
  connect(list_, &VisitorListView::blockIPRequested, this, &TCustomerForm::NMBlockIPClick);
  connect(list_, &VisitorListView::allowIPRequested, this, &TCustomerForm::NMAllowIPClick);
  connect(list_, &VisitorListView::transferRequested, this, &TCustomerForm::btnTransferClick);
  mainSplitter_->addWidget(list_);
}

void TCustomerForm::BuildDetailPanes() {
  pnldetail = new QSplitter(Qt::Horizontal, mainSplitter_);
  pnldetail->setObjectName(QStringLiteral("pnldetail"));
  pnldetail->setChildrenCollapsible(false);

  quick_ = new QuickReplyDock(pnldetail);

  chatPane = new TChatPane(*this, pnldetail);
  chatPane->setMinimumWidth(320);
  // The counter buttons repeat in the input bar, next to the buttons of the chat pane.
  toolBar_->AddInputBarCounters(chatPane->InputBar());

  detail_ = new VisitorDetailPane(client, pnldetail);
  connect(detail_, &VisitorDetailPane::tabShown, this, [this] { detail_->ShowTab(curVisitor); });

  pnldetail->addWidget(quick_);
  pnldetail->addWidget(chatPane);
  pnldetail->addWidget(detail_);
  pnldetail->setStretchFactor(0, 0);
  pnldetail->setStretchFactor(1, 1);
  pnldetail->setStretchFactor(2, 1);
  pnldetail->setSizes({238, 575, 1048 - 238 - 575});
  FitDetailPaneToTabs();
  mainSplitter_->addWidget(pnldetail);
}

void TCustomerForm::FitDetailPaneToTabs() {
  // The detail pane is made as wide as its tabs, so that none of them (页面, 会员 last) hides behind the tab
  // bar's scroll arrows; the chat pane gives up what that takes.
  QList<int> sizes = pnldetail->sizes();
  if (sizes.size() != 3) return;
  const int grow = detail_->TabsWidth() - sizes[2];
  if (grow <= 0) return;
  sizes[2] += grow;
  sizes[1] -= grow;
  pnldetail->setSizes(sizes);
}

}  // namespace velquor

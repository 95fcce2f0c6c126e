// The console window's controls and their designed sizes.
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/app_config.h"
#include "ui/app/ui_look.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_utils.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_detail_pane.h"
#include "ui/console/visitor_list_model.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

namespace {

constexpr int kStatusWidths[6] = {180, 120, 120, 100, 200, 255};
// The visitor list's share of the height under the tool bar at the first show: the designed 275 pixels
// showed about twelve rows at the default size; an operator watches the list more than anything else.
constexpr int kVisitorPaneHeight = 360;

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

QPushButton* TCustomerForm::ToolButton(const char* caption, const char* name, const char* hint) {
  auto* button = new QPushButton(QString::fromUtf8(caption), pnlhead);
  button->setObjectName(QString::fromUtf8(name));
  if (hint) button->setToolTip(QString::fromUtf8(hint));
  button->setFixedHeight(26);
  return button;
}

void TCustomerForm::BuildLayout() {
  resize(1048, 725);
  setMinimumSize(600, 412);
  setFont(DesignFont("新宋体", 15));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  BuildToolBar();
  layout->addWidget(pnlhead);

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

  BuildStatusBar();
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
  tmrmem = new QTimer(this);
  tmrmem->setInterval(3600000);
  connect(tmrmem, &QTimer::timeout, this, &TCustomerForm::tmrmemTimer);
  tmrmem->start();
  tmrAutoUpdate = new QTimer(this);
  tmrAutoUpdate->setObjectName(QStringLiteral("tmrAutoUpdate"));
  connect(tmrAutoUpdate, &QTimer::timeout, this, &TCustomerForm::tmrAutoUpdateTimer);
  tmrTerminate = new QTimer(this);
  tmrTerminate->setInterval(1000);
  connect(tmrTerminate, &QTimer::timeout, this, [this] {
    tmrTerminate->stop();
    if (webConsole) webConsole->close();
    if (faqFloating && faqFloating->Widget()) faqFloating->Widget()->close();
    if (faqDocked && faqDocked->Widget()) faqDocked->Widget()->close();
    if (guestForm && guestForm->Widget()) guestForm->Widget()->close();
    if (transferForm && transferForm->Widget()) transferForm->Widget()->close();
    isTerminating = true;
    close();
    QApplication::quit();
  });
  tmr_showguide = new QTimer(this);
  tmr_showguide->setSingleShot(true);
  tmr_showguide->setInterval(10000);
  connect(tmr_showguide, &QTimer::timeout, this, [this] { WebConsole()->show(); });
}

void TCustomerForm::BuildToolBar() {
  pnlhead = new QWidget(this);
  pnlhead->setObjectName(QStringLiteral("pnlhead"));
  pnlhead->setFixedHeight(34);
  pnlhead->setAutoFillBackground(true);
  pnlhead->setStyleSheet(QStringLiteral("#pnlhead{background-color:#E6EFFA;}"));
  auto* bar = new QHBoxLayout(pnlhead);
  bar->setContentsMargins(4, 2, 4, 2);
  bar->setSpacing(3);

  btnAccept = ToolButton("接受", "btnAccept", "接受对话请求");
  btnEndChat = ToolButton("关闭", "btnEndChat", "关闭正在进行的对话");
  btnInvite = ToolButton("邀请", "btnInvite", "邀请访客对话");
  btnInitialChat = ToolButton("强制", "btnInitialChat", "强制访客对话");
  connect(btnAccept, &QPushButton::clicked, this, &TCustomerForm::btnAcceptClick);
  connect(btnEndChat, &QPushButton::clicked, this, &TCustomerForm::btnEndChatClick);
  connect(btnInvite, &QPushButton::clicked, this, &TCustomerForm::btnInviteClick);
  connect(btnInitialChat, &QPushButton::clicked, this, &TCustomerForm::btnInitialChatClick);
  for (QPushButton* b : {btnAccept, btnEndChat, btnInvite, btnInitialChat}) bar->addWidget(b);
  auto* separator = new QFrame(pnlhead);
  separator->setFrameShape(QFrame::VLine);
  separator->setFrameShadow(QFrame::Sunken);
  bar->addWidget(separator);

  btnCallNum = ToolButton("", "btnCallNum", "点击接受下一个对话请求");
  btnCallNum->setIcon(VisitorIcons()[IconCalling]);
  btnCallNum->hide();
  btnMsgNum = ToolButton("", "btnMsgNum", "点击查看下一条聊天消息");
  btnMsgNum->setIcon(VisitorIcons()[IconChatMine]);
  btnLeavemsg = ToolButton("", "btnLeavemsg", "点击查看新留言");
  btnLeavemsg->setIcon(VisitorIcons()[IconPage]);
  connect(btnCallNum, &QPushButton::clicked, this, &TCustomerForm::btnCallNumClick);
  connect(btnMsgNum, &QPushButton::clicked, this, &TCustomerForm::btnMsgNumClick);
  connect(btnLeavemsg, &QPushButton::clicked, this, &TCustomerForm::btnLeavemsg2Click);
  for (QPushButton* b : {btnCallNum, btnMsgNum, btnLeavemsg}) bar->addWidget(b);
  bar->addStretch(1);

  btnChatHistory = ToolButton("记录", "btnChatHistory", nullptr);
  btnConsole = ToolButton("统计", "btnConsole", nullptr);
  btnGuanli = ToolButton("管理", "btnGuanli", nullptr);
  btnCode = ToolButton("代码", "btnCode", nullptr);
  btnMenu = ToolButton("", "btnMenu", nullptr);
  btnMenu->setIcon(ConsoleIcon(0));
  connect(btnChatHistory, &QPushButton::clicked, this, &TCustomerForm::btnChatHistoryClick);
  connect(btnConsole, &QPushButton::clicked, this, &TCustomerForm::btnConsoleClick);
  connect(btnGuanli, &QPushButton::clicked, this, &TCustomerForm::btnGuanliClick);
  connect(btnCode, &QPushButton::clicked, this, &TCustomerForm::btnCodeClick);
  connect(btnMenu, &QPushButton::clicked, this, [this] {
    if (pmMainmenu) pmMainmenu->popup(btnMenu->mapToGlobal(QPoint(0, btnMenu->height())));
  });
  for (QPushButton* b : {btnChatHistory, btnConsole, btnGuanli, btnCode, btnMenu}) bar->addWidget(b);
}

void TCustomerForm::BuildVisitorPanes() {
  list_ = new VisitorListView(client, mainSplitter_);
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

  pnlQuick = new QWidget(pnldetail);
  pnlQuick->setObjectName(QStringLiteral("pnlQuick"));
  pnlQuick->setMinimumWidth(150);
  pnlQuick->setMaximumWidth(300);
  auto* quickLayout = new QVBoxLayout(pnlQuick);
  quickLayout->setContentsMargins(0, 0, 0, 0);

  chatPane = new TChatPane(*this, pnldetail);
  chatPane->setMinimumWidth(320);
  // The counter buttons repeat in the input bar, next to the buttons of the chat pane.
  auto* inputBar = static_cast<QHBoxLayout*>(chatPane->InputBar()->layout());
  btnCallNum2 = new QPushButton(chatPane->InputBar());
  btnCallNum2->setObjectName(QStringLiteral("btnCallNum2"));
  btnCallNum2->setToolTip(QString::fromUtf8("点击接受下一个对话请求"));
  btnCallNum2->setIcon(VisitorIcons()[IconCalling]);
  btnCallNum2->hide();
  btnMsgNum2 = new QPushButton(chatPane->InputBar());
  btnMsgNum2->setObjectName(QStringLiteral("btnMsgNum2"));
  btnMsgNum2->setToolTip(QString::fromUtf8("点击查看下一条聊天消息"));
  btnMsgNum2->setIcon(VisitorIcons()[IconChatMine]);
  btnLeavemsg2 = new QPushButton(chatPane->InputBar());
  btnLeavemsg2->setObjectName(QStringLiteral("btnLeavemsg2"));
  btnLeavemsg2->setToolTip(QString::fromUtf8("点击查看新留言"));
  btnLeavemsg2->setIcon(VisitorIcons()[IconPage]);
  connect(btnCallNum2, &QPushButton::clicked, this, &TCustomerForm::btnCallNumClick);
  connect(btnMsgNum2, &QPushButton::clicked, this, &TCustomerForm::btnMsgNumClick);
  connect(btnLeavemsg2, &QPushButton::clicked, this, &TCustomerForm::btnLeavemsg2Click);
  for (QPushButton* b : {btnCallNum2, btnMsgNum2, btnLeavemsg2}) {
    b->setFixedHeight(22);
    inputBar->addWidget(b);
  }
  inputBar->addStretch(1);

  detail_ = new VisitorDetailPane(client, pnldetail);
  connect(detail_, &VisitorDetailPane::tabShown, this, [this] { detail_->ShowTab(curVisitor); });

  pnldetail->addWidget(pnlQuick);
  pnldetail->addWidget(chatPane);
  pnldetail->addWidget(detail_);
  pnldetail->setStretchFactor(0, 0);
  pnldetail->setStretchFactor(1, 1);
  pnldetail->setStretchFactor(2, 1);
  pnldetail->setSizes({238, 575, 1048 - 238 - 575});
  FitDetailPaneToTabs();
  mainSplitter_->addWidget(pnldetail);
}

void TCustomerForm::BuildStatusBar() {
  statfoot = new QStatusBar(this);
  statfoot->setObjectName(QStringLiteral("statfoot"));
  statfoot->setFont(DesignFont("新宋体", 12));
  statfoot->setSizeGripEnabled(true);
  for (int i = 0; i < 6; ++i) {
    auto* panel = new StatusBarPanel(kStatusWidths[i], statfoot);
    panel->setObjectName(QStringLiteral("statfootPanel%1").arg(i));
    // Site ID and operator number come as the service spells them.
    panel->setTextFormat(Qt::PlainText);
    statusPanels_.push_back(panel);
    statfoot->addWidget(panel);
  }
  // The link panel: hot-light colour, underlined, 2 px left and 10 px right inset, a hand over it.
  QLabel* link = statusPanels_[5];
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

bool TCustomerForm::eventFilter(QObject* watched, QEvent* event) {
  if (statusPanels_.size() > 5 && watched == statusPanels_[5] &&
      event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (statusPanels_[5]->rect().adjusted(2, 2, -2, -2).contains(mouse->position().toPoint())) {
      BrowserUtils::OpenExternal(QUrl(QString::fromUtf8(std::string(MakerUrl()).c_str())));
    }
    return false;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velquor

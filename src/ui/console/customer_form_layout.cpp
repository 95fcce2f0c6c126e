// The console window's controls and their designed sizes.
#include <QApplication>
#include <QClipboard>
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
#include "ui/console/visitor_list_model.h"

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

// The width a list column needs for `sample` after an icon, with the cell's margins.
int ColumnWidthFor(const QTreeView* view, const QString& sample, bool withIcon) {
  const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
  int width = view->fontMetrics().horizontalAdvance(sample) + 2 * margin + 4;
  if (withIcon) width += view->iconSize().width() + margin;
  return width;
}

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
  pnlvisitors = new QWidget(mainSplitter_);
  pnlvisitors->setObjectName(QStringLiteral("pnlvisitors"));
  auto* layout = new QHBoxLayout(pnlvisitors);
  layout->setContentsMargins(0, 0, 0, 0);
  visitorsSplitter_ = new QSplitter(Qt::Horizontal, pnlvisitors);
  visitorsSplitter_->setChildrenCollapsible(false);
  visitorsSplitter_->setStyleSheet(QStringLiteral("QSplitter::handle{background-color:#E6EFFA;}"));
  layout->addWidget(visitorsSplitter_);

  vstVisitorGroup = new QTreeWidget(visitorsSplitter_);
  vstVisitorGroup->setObjectName(QStringLiteral("vstVisitorGroup"));
  vstVisitorGroup->setColumnCount(1);
  vstVisitorGroup->setHeaderLabels({QString::fromUtf8("筛选访客")});
  vstVisitorGroup->setHeaderHidden(true);
  vstVisitorGroup->setRootIsDecorated(true);
  vstVisitorGroup->setExpandsOnDoubleClick(true);
  vstVisitorGroup->setMinimumWidth(55);
  vstVisitorGroup->setMaximumWidth(190);
  vstVisitorGroup->setIconSize(QSize(16, 16));

  model_ = new VisitorListModel(this);
  proxy_ = new VisitorListProxy(this);
  proxy_->setSourceModel(model_);
  proxy_->sort(sortColumn_, sortOrder_);

  vstVisitor = new QTreeView(visitorsSplitter_);
  vstVisitor->setObjectName(QStringLiteral("vstVisitor"));
  vstVisitor->setModel(proxy_);
  delegate_ = new VisitorRowDelegate(vstVisitor);
  delegate_->SetMyChatRule([this](const Visitor& visitor) { return client.IsMyChat(visitor); });
  vstVisitor->setItemDelegate(delegate_);
  vstVisitor->setRootIsDecorated(false);
  vstVisitor->setUniformRowHeights(true);
  vstVisitor->setAllColumnsShowFocus(true);
  vstVisitor->setAlternatingRowColors(true);
  vstVisitor->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstVisitor->setSelectionMode(QAbstractItemView::SingleSelection);
  vstVisitor->setMouseTracking(true);
  vstVisitor->setIconSize(QSize(16, 16));
  vstVisitor->setContextMenuPolicy(Qt::CustomContextMenu);
  vstVisitor->setStyleSheet(QStringLiteral(
      "QTreeView{outline:0;}"
      "QTreeView::item:selected,QTreeView::item:selected:active,QTreeView::item:selected:!active"
      "{background-color:#CFE4F9;border:1px solid #CFE4F9;}"));

  QHeaderView* header = vstVisitor->header();
  header->setFixedHeight(20);
  header->setFont(DesignFont("新宋体", 12));
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(sortColumn_, sortOrder_);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(20);
  for (int column = 0; column < kVisitorColumnCount; ++column) {
    const VisitorColumnInfo& spec = VisitorColumnSpec(column);
    int width = spec.width;
    // The designed widths were measured in a narrower font: a full IPv4 address and a guest name of three
    // Chinese characters (after the guest picture) must not be cut.
    if (column == ColIp)
      width = std::max(width, ColumnWidthFor(vstVisitor, QStringLiteral("255.255.255.255"), false));
    if (column == ColGuest)
      width = std::max(width, ColumnWidthFor(vstVisitor, QString::fromUtf8("王先生"), true));
    if (spec.maxWidth > 0) width = std::min(width, spec.maxWidth);
    if (width > 0) header->resizeSection(column, width);
    vstVisitor->setColumnHidden(column, !spec.shown);
  }
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) { vstVisitorHeaderClick(column); });
  // The designed limits of a column's width, kept as the operator drags.
  connect(header, &QHeaderView::sectionResized, this, [header](int column, int, int size) {
    const VisitorColumnInfo& spec = VisitorColumnSpec(column);
    int bounded = size;
    if (spec.minWidth > 0 && bounded < spec.minWidth) bounded = spec.minWidth;
    if (spec.maxWidth > 0 && bounded > spec.maxWidth) bounded = spec.maxWidth;
    if (bounded != size) header->resizeSection(column, bounded);
  });

  connect(vstVisitor->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (!current.isValid()) {
              // No focused row: curVisitor stays, but focusing the same visitor again is a change.
              lastFocused_ = nullptr;
              return;
            }
            auto* visitor = static_cast<const Visitor*>(current.data(kVisitorRole).value<void*>());
            if (visitor == lastFocused_) return;
            vstVisitorFocusChanged(visitor);
          });
  connect(vstVisitor, &QTreeView::doubleClicked, this, [this] { vstVisitorDblClick(); });
  listHold_ = new QTimer(this);
  listHold_->setSingleShot(true);
  listHold_->setInterval(1000);
  connect(listHold_, &QTimer::timeout, this, [this] { ApplyHeldOrder(); });
  vstVisitor->viewport()->setMouseTracking(true);
  vstVisitor->viewport()->installEventFilter(this);
  connect(vstVisitor, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QModelIndex index = vstVisitor->indexAt(pos);
    if (!index.isValid()) return;
    vstVisitor->setCurrentIndex(index);
    auto* visitor = static_cast<const Visitor*>(index.data(kVisitorRole).value<void*>());
    if (QMenu* menu = vstVisitorGetPopupMenu(visitor)) menu->popup(vstVisitor->viewport()->mapToGlobal(pos));
  });

  visitorsSplitter_->addWidget(vstVisitorGroup);
  visitorsSplitter_->addWidget(BuildVisitorFilter());
  visitorsSplitter_->setStretchFactor(0, 0);
  visitorsSplitter_->setStretchFactor(1, 1);
  visitorsSplitter_->setSizes({173, 1048 - 173});
  mainSplitter_->addWidget(pnlvisitors);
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

  pnldetailright = new QWidget(pnldetail);
  pnldetailright->setObjectName(QStringLiteral("pnldetailright"));
  auto* rightLayout = new QVBoxLayout(pnldetailright);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(0);
  tbcVisitorDetail = new QTabBar(pnldetailright);
  tbcVisitorDetail->setObjectName(QStringLiteral("tbcVisitorDetail"));
  tbcVisitorDetail->setFont(DesignFont("新宋体", 15));
  tbcVisitorDetail->setExpanding(false);
  const char* captions[4] = {"信息", "轨迹", "记录", "页面"};
  for (int i = 0; i < 4; ++i) tbcVisitorDetail->addTab(ConsoleIcon(100 + i), QString::fromUtf8(captions[i]));
  connect(tbcVisitorDetail, &QTabBar::currentChanged, this, [this] { tbcVisitorDetailChange(); });
  tbcVisitorDetail->installEventFilter(this);
  rightLayout->addWidget(tbcVisitorDetail);
  detailView = new TBrowserForm(pnldetailright);
  rightLayout->addWidget(detailView, 1);

  pnldetail->addWidget(pnlQuick);
  pnldetail->addWidget(chatPane);
  pnldetail->addWidget(pnldetailright);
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

int TCustomerForm::DetailTabsWidth() const {
  return tbcVisitorDetail->sizeHint().width() + 4;
}

void TCustomerForm::FitDetailPaneToTabs() {
  // The detail pane is made as wide as its tabs, so that none of them (页面, 会员 last) hides behind the tab
  // bar's scroll arrows; the chat pane gives up what that takes.
  QList<int> sizes = pnldetail->sizes();
  if (sizes.size() != 3) return;
  const int grow = DetailTabsWidth() - sizes[2];
  if (grow <= 0) return;
  sizes[2] += grow;
  sizes[1] -= grow;
  pnldetail->setSizes(sizes);
}

bool TCustomerForm::eventFilter(QObject* watched, QEvent* event) {
  if (vstVisitor && watched == vstVisitor->viewport()) {
    ListPointerEvent(event);
    return QWidget::eventFilter(watched, event);
  }
  if (statusPanels_.size() > 5 && watched == statusPanels_[5] &&
      event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (statusPanels_[5]->rect().adjusted(2, 2, -2, -2).contains(mouse->position().toPoint())) {
      BrowserUtils::OpenExternal(QUrl(QString::fromUtf8(std::string(MakerUrl()).c_str())));
    }
    return false;
  }
  if (watched == tbcVisitorDetail && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->modifiers() & Qt::AltModifier) {
      if (mouse->button() == Qt::RightButton) {
        client.DebugUrlRequest(QApplication::clipboard()->text().toStdString());
        tmrAutoUpdate->stop();
        statusPanels_[5]->setText(QString::fromUtf8("调试模式"));
      } else if (mouse->button() == Qt::LeftButton) {
        client.XDebugCookie();
        tmrAutoUpdate->start();
        statusPanels_[5]->clear();
      }
      return true;
    }
    // A click on the tab already shown reloads it; a click on another tab changes it (and shows it).
    if (tbcVisitorDetail->tabAt(mouse->position().toPoint()) == tbcVisitorDetail->currentIndex())
      RefreshShownTab();
    return false;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velquor

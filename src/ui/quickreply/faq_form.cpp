#include "ui/quickreply/faq_form.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QSplitter>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <QWindow>

#include "app/app_config.h"
#include "app/log.h"
#include "platform/external_window_tracker.h"
#include "platform/wayland_session.h"
#include "session/composer_search.h"
#include "session/faq_store.h"
#include "ui/app/keyboard_access.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"
#include "ui/app/ui_look.h"
#include "ui/quickreply/faq_edit_form.h"

namespace velquor {

TFAQForm::TFAQForm(Client& client, bool floating, QWidget* parent)
    : QWidget(parent, floating ? Qt::Tool | Qt::WindowStaysOnTopHint : Qt::Widget),
      client_(client),
      floating_(floating) {
  setObjectName(floating ? QStringLiteral("faqFloating") : QStringLiteral("faqDocked"));
  setWindowTitle(QString::fromUtf8("快捷回复 - ") + AppTitle());
  setMinimumSize(100, 300);
  setMaximumWidth(700);
  if (floating) resize(240, 480);
  setFont(DesignFont("新宋体", 12));

  pnlSearch = new QWidget(this);
  pnlSearch->setObjectName(QStringLiteral("pnlSearch"));
  pnlSearch->setFixedHeight(22);
  auto* bar = new QHBoxLayout(pnlSearch);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(1);
  QStyle* style = QApplication::style();
  auto flat = [this, bar](QToolButton*& button, const char* name, const char* hint, QIcon icon) {
    button = new QToolButton(pnlSearch);
    button->setObjectName(QString::fromLatin1(name));
    if (hint != nullptr) button->setToolTip(QString::fromUtf8(hint));
    button->setAutoRaise(true);
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    bar->addWidget(button);
  };
  flat(btnEdit, "btnEdit", "整理快捷回复", style->standardIcon(QStyle::SP_FileDialogDetailedView));
  flat(btnRefresh, "btnRefresh", "刷新", style->standardIcon(QStyle::SP_BrowserReload));
  flat(btnFullExpand, "btnFullExpand", "展开快捷回复", style->standardIcon(QStyle::SP_ArrowDown));
  flat(btnFullCollapse, "btnFullCollapse", "缩回快捷回复", style->standardIcon(QStyle::SP_ArrowUp));
  lblfaq = new QLabel(QString::fromUtf8("常用语"), pnlSearch);
  lblfaq->setObjectName(QStringLiteral("lblfaq"));
  // Later it names the window the reply goes to: another program's title, any text at all.
  lblfaq->setTextFormat(Qt::PlainText);
  bar->addWidget(lblfaq, 1);
  flat(btnChangeWin, "btnChangeWin", floating ? "停靠到主窗口" : "独立窗口",
       style->standardIcon(QStyle::SP_TitleBarNormalButton));

  tvFAQ = new QTreeWidget(this);
  tvFAQ->setObjectName(QStringLiteral("tvFAQ"));
  tvFAQ->setHeaderHidden(true);
  tvFAQ->setRootIsDecorated(false);
  tvFAQ->setItemsExpandable(true);
  tvFAQ->setExpandsOnDoubleClick(false);
  tvFAQ->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvFAQ->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvFAQ->setMouseTracking(true);
  tvFAQ->setIndentation(12);
  memoMessage = new QPlainTextEdit(this);
  memoMessage->setObjectName(QStringLiteral("memoMessage"));
  memoMessage->setReadOnly(true);
  memoMessage->setMinimumHeight(60);
  memoMessage->setPlainText(
      QString::fromUtf8("双击快捷回复：发送给访客（独立窗口时粘贴到最后使用的窗口并回车）\n"
                        "按住Ctrl键双击：只粘贴到编辑框，不发送"));
  auto* spl1 = new QSplitter(Qt::Vertical, this);
  spl1->setObjectName(QStringLiteral("spl1"));
  spl1->addWidget(tvFAQ);
  spl1->addWidget(memoMessage);
  spl1->setStretchFactor(0, 1);
  spl1->setSizes({400, 77});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(pnlSearch);
  edtFilter = new QLineEdit(this);
  edtFilter->setObjectName(QStringLiteral("edtFilter"));
  edtFilter->setClearButtonEnabled(true);
  edtFilter->setFixedHeight(22);
  edtFilter->setPlaceholderText(QString::fromUtf8("查找快捷回复"));
  connect(edtFilter, &QLineEdit::textChanged, this, &TFAQForm::edtFilterChange);
  layout->addWidget(edtFilter);
  layout->addWidget(spl1, 1);

  tmrTrackActive = new QTimer(this);
  tmrTrackActive->setInterval(500);
  tmrTopHide = new QTimer(this);
  tmrTopHide->setInterval(200);
  tmrBtnRefresh = new QTimer(this);
  tmrBtnRefresh->setInterval(30000);

  connect(btnEdit, &QToolButton::clicked, this, &TFAQForm::btnEditClick);
  connect(btnRefresh, &QToolButton::clicked, this, &TFAQForm::btnRefreshClick);
  connect(btnFullExpand, &QToolButton::clicked, this, &TFAQForm::btnFullExpandClick);
  connect(btnFullCollapse, &QToolButton::clicked, this, &TFAQForm::btnFullCollapseClick);
  connect(btnChangeWin, &QToolButton::clicked, this, &TFAQForm::btnChangeWinClick);
  connect(tmrTrackActive, &QTimer::timeout, this, &TFAQForm::tmrTrackActiveTimer);
  connect(tmrTopHide, &QTimer::timeout, this, &TFAQForm::tmrTopHideTimer);
  connect(tmrBtnRefresh, &QTimer::timeout, this, [this] {
    btnRefresh->setEnabled(true);
    tmrBtnRefresh->stop();
  });
  connect(tvFAQ, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item == nullptr) {
      memoMessage->clear();
    } else if (!faq_item::IsCategory(item)) {
      memoMessage->setPlainText(item->data(0, faq_item::kContentRole).toString());
    }
  });
  connect(tvFAQ, &QTreeWidget::itemEntered, this, [this](QTreeWidgetItem* item) {
    if (item == nullptr || item->childCount() > 0 || item == lastHovered_) return;
    memoMessage->setPlainText(item->data(0, faq_item::kContentRole).toString());
    lastHovered_ = item;
  });
  connect(tvFAQ, &QTreeWidget::itemClicked, this, [](QTreeWidgetItem* item) {
    if (item->childCount() > 0) item->setExpanded(!item->isExpanded());
  });
  connect(tvFAQ, &QTreeWidget::itemDoubleClicked, this, &TFAQForm::tvFAQDblClick);
  tvFAQ->installEventFilter(this);

  editor_ = std::make_unique<TFAQEditForm>(client_, nullptr);
  tracker_ = std::make_unique<ExternalWindowTracker>();
  if (floating_) tracker_->AddQuickReplyWindow(winId());
  clipboardMode_ = floating_ && !KeysReachOtherWindows();
  if (floating_) {
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
      if (window != nullptr && window == windowHandle()) return;
      bool console = window != nullptr && consoleWindow_ && window == consoleWindow_->windowHandle();
      if (console != consoleLastActive_) copied_ = false;
      consoleLastActive_ = console;
    });
  }

  // FormCreate: a reply left on the clipboard by an earlier run must not be pasted by mistake.
  try {
    QApplication::clipboard()->clear();
  } catch (const std::exception& e) {
    Log::Exception("Form", std::string("[TFAQForm::FormCreate]e=") + e.what());
  }
  tvFAQ->setAccessibleName(QString::fromUtf8("快捷回复"));
  memoMessage->setAccessibleName(QString::fromUtf8("快捷回复内容"));
  NameControlsForReaders(this);
}

// Defined here because the unique_ptr members need the complete editor and tracker types, which
// the header only declares.
TFAQForm::~TFAQForm() = default;

void TFAQForm::SetConsoleWindow(QWidget* console) {
  if (console == nullptr) return;
  // Any widget inside the console will do, as its top-level window is taken. The QPointer turns
  // null when that window is destroyed, which the focus handler checks for.
  consoleWindow_ = console->window();
  tracker_->SetConsoleWindow(console->window()->winId());
}

void TFAQForm::ReloadFAQ(const std::string& path) {
  btnRefresh->setEnabled(true);
  tvFAQ->clear();
  // clear() has deleted the items, so the remembered pointer must go too; a new item at the same
  // address would otherwise be taken for the one already shown.
  lastHovered_ = nullptr;
  FAQFile file = ReadFAQFile(path);
  // A read that yields no text keeps the earlier raw text, so the editor can still be opened on
  // the last one that had content.
  if (!file.rawText.empty()) rawText_ = file.rawText;
  faq_item::AddNodes(tvFAQ, nullptr, file.tree.nodes);
  if (!file.tree.error.empty()) Log::Exception("Form", "[TFAQForm::ReloadFAQ]e=" + file.tree.error);
  if (tvFAQ->topLevelItemCount() > 0) tvFAQ->setCurrentItem(tvFAQ->topLevelItem(0));
  if (editorOpened_) editor_->ReloadFAQ(rawText_);
  // New items start out visible, so a filter still typed in has to be applied again.
  if (!edtFilter->text().isEmpty()) edtFilterChange();
}

namespace {

// Shows the item when it, or a reply below it, matches; a category with a match below opens.
bool FilterItem(QTreeWidgetItem* item, const std::string& needle) {
  bool shown = false;
  if (faq_item::IsCategory(item)) {
    // The recursive call stands left of || so that it runs for every child. With the operands
    // swapped, a match in the first child would skip the second, which would then keep its old
    // hidden state.
    for (int i = 0; i < item->childCount(); ++i) shown = FilterItem(item->child(i), needle) || shown;
    if (shown && !needle.empty()) item->setExpanded(true);
  } else {
    shown = QuickReplyMatchesFolded(faq_item::Name(item), faq_item::Content(item), needle);
  }
  // An empty needle shows everything. With any other, a category without a matching reply is
  // hidden, even if its own name contains the needle.
  item->setHidden(!shown && !needle.empty());
  return shown;
}

}  // namespace

void TFAQForm::edtFilterChange() {
  // Blanks alone trim to an empty needle and so show the whole tree.
  const std::string needle = FoldForSearch(edtFilter->text().trimmed().toStdString());
  QTreeWidgetItem* first = nullptr;
  for (int i = 0; i < tvFAQ->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tvFAQ->topLevelItem(i);
    FilterItem(item, needle);
  }
  // The first reply shown becomes current, so that its text is in the preview.
  for (QTreeWidgetItemIterator it(tvFAQ, QTreeWidgetItemIterator::NotHidden); *it; ++it) {
    if (!faq_item::IsCategory(*it)) {
      first = *it;
      break;
    }
  }
  // Clearing the filter, or finding nothing, leaves the current item alone.
  if (first != nullptr && !needle.empty()) tvFAQ->setCurrentItem(first);
}

void TFAQForm::SetFontSize(int index) {
  QFont font = tvFAQ->font();
  font.setPointSize(index == 0 ? 9 : index == 1 ? 10 : 11);
  tvFAQ->setFont(font);
  memoMessage->setFont(font);
}

bool TFAQForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tvFAQ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The Ctrl key's own events report the modifier state from before them.
    if (key->key() == Qt::Key_Control) {
      ctrlHeld_ = event->type() == QEvent::KeyPress;
    } else {
      ctrlHeld_ = key->modifiers().testFlag(Qt::ControlModifier);
    }
  }
  // The filter only watches the keys; the event goes on, so the tree still handles them.
  return QWidget::eventFilter(watched, event);
}

void TFAQForm::tvFAQDblClick() {
  QTreeWidgetItem* item = tvFAQ->currentItem();
  if (item == nullptr || faq_item::IsCategory(item)) return;
  // The double-click signal carries no modifiers, so the Ctrl state comes from the key events seen
  // by eventFilter.
  bool send = !ctrlHeld_;
  std::string content = faq_item::Content(item);
  bool console = clipboardMode_ ? consoleLastActive_ : tracker_->IsConsole();
  // The docked copy uses the callback whatever was active before; the floating one does so only
  // when the console was.
  if (!floating_ || console) {
    if (insertQuickReply_) insertQuickReply_(send, content);
    return;
  }
  // Must come before PasteInto, which is given no text.
  QApplication::clipboard()->setText(Q(content));
  if (clipboardMode_) {
    // The operator pastes (and sends) in the other program; the notice says so where the window may be
    // tucked away at a screen edge.
    copied_ = true;
    lblfaq->setText(QString::fromUtf8("已复制，请粘贴"));
    ShowDesktopNotice(windowTitle(), QString::fromUtf8("已复制，请粘贴"));
    return;
  }
  tracker_->PasteInto(send, true);
}

void TFAQForm::tmrTrackActiveTimer() {
  if (clipboardMode_) {
    // Once a reply has been copied neither branch applies, so the "copied" notice stays until the
    // focus handler clears copied_.
    if (consoleLastActive_) {
      lblfaq->setText(QString::fromUtf8("发给：网站访客"));
    } else if (!copied_) {
      lblfaq->setText(QString::fromUtf8("发给：剪贴板（双击复制，在其他程序中粘贴）"));
    }
    return;
  }
  tracker_->Track();
  if (tracker_->IsConsole()) {
    lblfaq->setText(QString::fromUtf8("发给：网站访客"));
  } else {
    lblfaq->setText(QString::fromUtf8("发给：") + Q(tracker_->TargetTitle()));
  }
}

void TFAQForm::HotKeyPressed() {
  // The tracking timer runs only between showEvent and hideEvent, so the hot key does not bring up
  // a floating window that is not in use.
  if (!floating_ || !tmrTrackActive->isActive()) return;
  QPoint mouse = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(mouse);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  QRect area = screen->geometry();
  // Opens at the pointer, shifted back where it would run over the edge: on a screen 1920 wide, a
  // window 240 wide and the pointer at 1800 give 2040, so left becomes 1680.
  int left = mouse.x() + width() > area.width() ? area.width() - width() : mouse.x();
  int top = mouse.y() + height() > area.height() ? area.height() - height() : mouse.y();
  move(left, top);
  show();
  raise();
  activateWindow();
}

void TFAQForm::tmrTopHideTimer() {
  try {
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    int screenWidth = screen->geometry().width();
    QRect frame = frameGeometry();
    bool inside = frame.contains(QCursor::pos());
    // Within 4 pixels of an edge the window slides out, leaving a 4-pixel strip, and returns when
    // the pointer touches it. A frame 480 high goes to top -476, which still passes this test on
    // the next tick, so the pointer on the strip brings it back to 0. On the right of a 1920-wide
    // screen a frame 240 wide moves between 1680 and 1916. In a corner the top edge wins.
    if (frame.top() <= 4) {
      move(frame.left(), inside ? 0 : 4 - frame.height());
    } else if (frame.left() <= 4) {
      move(inside ? 0 : 4 - frame.width(), frame.top());
    } else if (frame.left() + frame.width() >= screenWidth - 4) {
      move(inside ? screenWidth - frame.width() : screenWidth - 4, frame.top());
    }
  } catch (const std::exception& e) {
    Log::Exception("Form", std::string("TFAQForm::tvFAQMouseMove ") + e.what());
  }
}

void TFAQForm::btnRefreshClick() {
  btnRefresh->setEnabled(false);
  tmrBtnRefresh->start();
  client_.FAQRefresh();
}

void TFAQForm::btnEditClick() {
  if (client_.CurrentUser().isAdmin) {
    // Centred on this window, which docked is a narrow pane low in the console: kept inside the screen.
    if (!editor_->isVisible()) CentreOnScreenOf(editor_.get(), this);
    editor_->show();
    editor_->raise();
    editor_->ReloadFAQ(rawText_);
    // From now on ReloadFAQ passes each new text to the editor as well.
    editorOpened_ = true;
  } else {
    ShowMessage(this, AppTitle(), QString::fromUtf8("您没有此权限！"), MessageIcon::Information);
  }
}

void TFAQForm::btnFullExpandClick() {
  tvFAQ->expandAll();
  if (tvFAQ->topLevelItemCount() > 0) tvFAQ->setCurrentItem(tvFAQ->topLevelItem(0));
}

void TFAQForm::btnFullCollapseClick() {
  tvFAQ->collapseAll();
  // A current reply inside a closed category would be out of sight, so the first top-level item
  // takes over.
  if (tvFAQ->topLevelItemCount() > 0) tvFAQ->setCurrentItem(tvFAQ->topLevelItem(0));
}

void TFAQForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows come from the window system, such as a restore after minimizing, and do not
  // start the tracking.
  if (floating_ && !event->spontaneous()) tmrTrackActive->start();
}

void TFAQForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Only a hide of this window itself switches windows, not the console going to the tray.
  if (event->spontaneous() || !isHidden()) return;
  // isHidden() is true only for a widget hidden itself, not for one whose parent was hidden.
  // Closing the window also ends here, so closing the floating copy asks for the docked one.
  if (floating_) {
    tmrTrackActive->stop();
    if (setQuickReplyDocked_) setQuickReplyDocked_(true);
  } else if (setQuickReplyDocked_) {
    setQuickReplyDocked_(false);
  }
}

void TFAQForm::closeEvent(QCloseEvent* event) {
  // The editor is a top-level window of its own and would otherwise stay open.
  if (editor_) editor_->close();
  QWidget::closeEvent(event);
}

}  // namespace velquor

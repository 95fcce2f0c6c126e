#include "ui/console/quick_reply_popup.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "session/composer_search.h"
#include "ui/app/keyboard_access.h"

namespace velquor {

namespace {

// Enough to choose from with the keyboard; more would only make each keystroke slower.
constexpr size_t kMaxShown = 50;
// Holds the full reply text, since the label shows only its name and category.
constexpr int kContentRole = Qt::UserRole + 1;

}  // namespace

TQuickReplyPopup::TQuickReplyPopup(QWidget* parent) : QFrame(parent, Qt::Popup) {
  setObjectName(QStringLiteral("pnlQuickReplyPopup"));
  setFrameShape(QFrame::Box);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  auto* slash = new QLabel(QStringLiteral("/"), this);
  slash->setTextFormat(Qt::PlainText);
  edtQuery_ = new QLineEdit(this);
  edtQuery_->setObjectName(QStringLiteral("edtQuickReplyQuery"));
  edtQuery_->setFrame(false);
  edtQuery_->setPlaceholderText(QString::fromUtf8("输入标题或内容查找快捷回复"));
  row->addWidget(slash);
  row->addWidget(edtQuery_, 1);
  layout->addLayout(row);
  lstReplies_ = new QListWidget(this);
  lstReplies_->setObjectName(QStringLiteral("lstQuickReplies"));
  lstReplies_->setFocusPolicy(Qt::NoFocus);
  lstReplies_->setUniformItemSizes(true);
  layout->addWidget(lstReplies_, 1);
  resize(360, 220);
  edtQuery_->installEventFilter(this);
  lstReplies_->setAccessibleName(QString::fromUtf8("快捷回复"));
  NameControlsForReaders(this);
  connect(edtQuery_, &QLineEdit::textChanged, this, &TQuickReplyPopup::Refilter);
  connect(lstReplies_, &QListWidget::itemClicked, this, [this] { Choose(); });
}

// Does not touch the rows on show; they follow at the next Refilter, which Open runs.
void TQuickReplyPopup::SetReplies(FAQTree tree) {
  tree_ = std::move(tree);
}

void TQuickReplyPopup::Open(const QPoint& globalPos, const QString& query) {
  closing_ = false;
  // Setting the text would run Refilter only if it differs from the old text. The signal is
  // blocked and Refilter called by hand, so the list is rebuilt exactly once, also when the same
  // query meets new replies.
  edtQuery_->blockSignals(true);
  edtQuery_->setText(query);
  edtQuery_->blockSignals(false);
  Refilter();
  move(globalPos);
  show();
  raise();
  activateWindow();
  edtQuery_->setFocus();
}

QString TQuickReplyPopup::Query() const {
  return edtQuery_->text();
}

void TQuickReplyPopup::Refilter() {
  lstReplies_->clear();
  const std::vector<QuickReplyMatch> matches =
      FindQuickReplies(tree_.nodes, edtQuery_->text().toStdString(), kMaxShown);
  for (const QuickReplyMatch& match : matches) {
    QString label = QString::fromStdString(match.reply->data.name);
    // A reply "Hello" in category "Sales" reads "Hello  [Sales]"; without a category the name
    // stands alone.
    if (!match.category.empty())
      label += QStringLiteral("  [") + QString::fromStdString(match.category) + ']';
    auto* item = new QListWidgetItem(label, lstReplies_);
    // The item gets its own copy of the text, so Choose does not have to look into tree_ again.
    item->setData(kContentRole, QString::fromStdString(match.reply->data.content));
    // Cut before escaping: the other way round, the cut could fall inside an entity such as
    // "&lt;".
    item->setToolTip(QString::fromStdString(match.reply->data.content).left(300).toHtmlEscaped());
  }
  // A first row is made current at once, so Enter works without an arrow key.
  if (lstReplies_->count() > 0) lstReplies_->setCurrentRow(0);
}

// With no matching reply nothing happens and the popup stays open. closing_ is set before hide(),
// because hide() runs hideEvent at once and would otherwise report a cancel as well.
void TQuickReplyPopup::Choose() {
  QListWidgetItem* item = lstReplies_->currentItem();
  if (item == nullptr) return;
  const std::string text = item->data(kContentRole).toString().toStdString();
  closing_ = true;
  hide();
  if (onChosen) onChosen(text);
}

bool TQuickReplyPopup::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edtQuery_ || event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const int count = lstReplies_->count();
  switch (key->key()) {
    case Qt::Key_Up:
      // Adding count before the remainder keeps the number from going negative: with 5 rows, Up
      // from row 0 gives (0 + 5 - 1) % 5 = 4, the last row.
      if (count > 0) lstReplies_->setCurrentRow((lstReplies_->currentRow() + count - 1) % count);
      return true;
    case Qt::Key_Down:
      if (count > 0) lstReplies_->setCurrentRow((lstReplies_->currentRow() + 1) % count);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // Returning true swallows the key, so Tab does not move the focus to another widget.
    case Qt::Key_Tab:
      Choose();
      return true;
    // closing_ stays false here on purpose of the flow: hideEvent then returns the "/" and the
    // query.
    case Qt::Key_Escape:
      hide();
      return true;
    case Qt::Key_Backspace:
      // Rubbing out the "/" itself leaves the editor empty, as it was before.
      if (edtQuery_->text().isEmpty()) {
        // Keeps hideEvent from putting the "/" back after it was rubbed out.
        closing_ = true;
        hide();
        if (onCancelled) onCancelled(QString());
        return true;
      }
      break;
    default:
      break;
  }
  return QFrame::eventFilter(watched, event);
}

void TQuickReplyPopup::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Escape, a click elsewhere or the window going away: what was typed goes back to the editor.
  if (closing_) return;
  // A further hide event before the next Open reports nothing.
  closing_ = true;
  if (onCancelled) onCancelled(QStringLiteral("/") + edtQuery_->text());
}

}  // namespace velquor

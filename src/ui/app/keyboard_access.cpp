#include "ui/app/keyboard_access.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace velquor {

namespace {

// A caption of signs only ("↓", "/", "◎") says nothing when read out.
bool SaysSomething(const QString& text) {
  for (QChar c : text)
    if (c.isLetterOrNumber()) return true;
  return false;
}

QString LabelName(const QString& text) {
  QString name = text;
  name.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
  name.remove(QRegularExpression(QStringLiteral("[:：\\s]+$")));
  return name.simplified();
}

// The label left of `field` in the grid that holds it, if any.
QString GridLabelOf(const QWidget* field) {
  for (const QWidget* holder = field->parentWidget(); holder != nullptr; holder = holder->parentWidget()) {
    std::vector<const QLayout*> layouts{holder->layout()};
    while (!layouts.empty()) {
      const QLayout* layout = layouts.back();
      layouts.pop_back();
      if (layout == nullptr) continue;
      if (auto* grid = qobject_cast<const QGridLayout*>(layout)) {
        const int index = grid->indexOf(field);
        if (index >= 0) {
          int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
          grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
          if (column == 0) return {};
          QLayoutItem* left = grid->itemAtPosition(row, column - 1);
          auto* label = left ? qobject_cast<QLabel*>(left->widget()) : nullptr;
          return label ? LabelName(label->text()) : QString();
        }
      }
      for (int i = 0; i < layout->count(); ++i)
        if (QLayout* inner = layout->itemAt(i)->layout()) layouts.push_back(inner);
    }
    if (holder->isWindow()) break;
  }
  return {};
}

bool HasBuddyLabel(const QWidget* field, const QWidget* window) {
  const QList<QLabel*> labels = window->findChildren<QLabel*>();
  return std::any_of(labels.begin(), labels.end(), [field](QLabel* l) { return l->buddy() == field; });
}

bool IsField(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QAbstractItemView*>(w);
}

bool TakesTab(const QWidget* w) {
  return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// A control whose inside is its own (a web view's page, a box's line edit) is one stop of the walk.
bool IsLeafControl(const QWidget* w) {
  return w->inherits("QWebEngineView") || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
}

void CollectInLayoutOrder(QWidget* parent, std::vector<QWidget*>& out) {
  std::vector<QWidget*> children;
  for (QObject* object : parent->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (child == nullptr || child->isWindow() || child->isHidden()) continue;
    children.push_back(child);
  }
  std::stable_sort(children.begin(), children.end(), [](const QWidget* a, const QWidget* b) {
    const QRect ra = a->geometry(), rb = b->geometry();
    return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
  });
  for (QWidget* child : children) {
    // A web view takes the focus through its page's widget, which appears only once the page renders.
    const bool webView = child->inherits("QWebEngineView");
    if ((TakesTab(child) && child->focusProxy() == nullptr) ||
        (webView && TakesTab(child->focusProxy() ? child->focusProxy() : child)))
      out.push_back(child);
    if (!IsLeafControl(child)) CollectInLayoutOrder(child, out);
  }
}

}  // namespace

QString WithoutKeyHint(const QString& tip) {
  static const QRegularExpression keyHint(QStringLiteral("\\s*[(（][^()（）]*[)）]\\s*$"));
  QString name = tip;
  name.remove(keyHint);
  return name.trimmed();
}

void NameControlsForReaders(QWidget* window) {
  if (window == nullptr) return;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->accessibleName().isEmpty()) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (!SaysSomething(button->text()) && !button->toolTip().isEmpty())
        button->setAccessibleName(WithoutKeyHint(button->toolTip()));
      continue;
    }
    if (!IsField(w) || HasBuddyLabel(w, window)) continue;
    QString name = GridLabelOf(w);
    if (name.isEmpty()) {
      if (auto* edit = qobject_cast<QLineEdit*>(w)) name = WithoutKeyHint(edit->placeholderText());
    }
    if (name.isEmpty()) name = WithoutKeyHint(w->toolTip());
    if (!name.isEmpty()) w->setAccessibleName(name);
  }
}

bool FocusNextOutside(QWidget* from, bool forward) {
  if (from == nullptr) return false;
  QWidget* window = from->window();
  QWidget* candidate = from;
  for (int steps = 0; steps < 10000; ++steps) {
    candidate = forward ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
    if (candidate == nullptr || candidate == from) return false;
    if (from->isAncestorOf(candidate) || candidate->window() != window) continue;
    if (!TakesTab(candidate) || !candidate->isVisible() || !candidate->isEnabled()) continue;
    QWidget* target = candidate->focusProxy() ? candidate->focusProxy() : candidate;
    if (target == from || from->isAncestorOf(target)) continue;
    candidate->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  return false;
}

void OrderTabsByLayout(QWidget* window) {
  if (window == nullptr) return;
  std::vector<QWidget*> order;
  CollectInLayoutOrder(window, order);
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace velquor

#pragma once
// The small list of quick replies that "/" opens at the start of an empty chat editor: the operator keeps
// typing what follows the "/", the list narrows, Up/Down choose, Enter or Tab takes a reply, Escape gives
// the typed text back to the editor.
#include <QFrame>
#include <QString>
#include <functional>
#include <string>

#include "session/faq_store.h"

class QLineEdit;
class QListWidget;

namespace velquor {

class TQuickReplyPopup : public QFrame {
  Q_OBJECT
 public:
  explicit TQuickReplyPopup(QWidget* parent);

  // The replies to choose from; replaced each time the list opens, so an edited file shows at once.
  void SetReplies(FAQTree tree);
  // Shows the list with its top-left corner at `globalPos`, the query already typed after the "/".
  void Open(const QPoint& globalPos, const QString& query);
  QString Query() const;

  // A reply's text was chosen; the list has closed.
  std::function<void(const std::string& text)> onChosen;
  // Closed without a choice; `typed` is the "/" and the query, for the editor to keep.
  std::function<void(const QString& typed)> onCancelled;

  QLineEdit* QueryEdit() const { return edtQuery_; }
  QListWidget* List() const { return lstReplies_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Refilter();
  void Choose();

  FAQTree tree_;
  QLineEdit* edtQuery_;
  QListWidget* lstReplies_;
  bool closing_ = false;
};

}  // namespace velquor

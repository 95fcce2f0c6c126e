#pragma once
// The quick-reply editor: a working copy of the operator's quick replies under a root "快捷回复", edited
// in place and saved by uploading a new file. The windows show the result only after the service reports
// the change and the file has been downloaded again.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <string>

#include "session/client.h"
#include "session/faq_store.h"

namespace velquor {

// The editor's tree: drops follow the editor's placement rules instead of Qt's.
class TFAQEditTree : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TFAQEditTree(QWidget* parent);
  // Whether `dragged` may be dropped over `target`.
  bool CanDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target) const;
  // Moves `dragged` as a drop over `target` does; false when the drop is refused.
  bool DropOn(QTreeWidgetItem* dragged, QTreeWidgetItem* target);

 protected:
  void startDrag(Qt::DropActions actions) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QTreeWidgetItem* dragged_ = nullptr;
};

class TFAQEditForm : public QWidget, public ClientObserver {
  Q_OBJECT
 public:
  TFAQEditForm(Client& client, QWidget* owner);
  ~TFAQEditForm() override;

  // Rebuilds the tree from a quick-reply XML text (UTF-8); an empty text changes nothing.
  void ReloadFAQ(const std::string& text);
  void SaveFAQ();
  void OnFAQUpOK(const FAQUpOKEvent& event) override;
  void OnFAQUpFailed(const FAQUpFailedEvent& event) override;

  const std::string& UploadPath() const { return uploadPath_; }
  // The tree below the root as the store's nodes.
  FAQNodeList Nodes() const;
  bool IsSaving() const { return !btnSave->isEnabled(); }

  // Asks before a delete; replaced by tests.
  std::function<bool(const QString& text)> confirmDelete;

  TFAQEditTree* tvFAQ = nullptr;
  QToolButton* btnAddCategory = nullptr;
  QToolButton* btnAddItem = nullptr;
  QToolButton* btnUp = nullptr;
  QToolButton* btnDown = nullptr;
  QToolButton* btnDel = nullptr;
  QLabel* lblTitle = nullptr;
  QLineEdit* edtName = nullptr;
  QLabel* lblContent = nullptr;
  QPlainTextEdit* mmoContent = nullptr;
  QLabel* lbl1 = nullptr;
  QLabel* lbl_status = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnSave = nullptr;

 public slots:
  void btnAddItemClick();
  void btnAddCategoryClick();
  void btnUpClick();
  void btnDownClick();
  void btnDelClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SelectionChanged();
  QTreeWidgetItem* Root() const { return tvFAQ->topLevelItemCount() > 0 ? tvFAQ->topLevelItem(0) : nullptr; }
  void EndSaving();
  void ShowStatus(const QString& text, const QString& color);

  Client& client_;
  std::string uploadPath_;
  bool loading_ = false;
};

// Shared by the quick-reply window and its editor: what a tree item holds.
namespace faq_item {
constexpr int kKindRole = Qt::UserRole;
constexpr int kContentRole = Qt::UserRole + 1;
// -1 for the editor's root, which carries no data.
int Kind(const QTreeWidgetItem* item);
bool IsCategory(const QTreeWidgetItem* item);
std::string Name(const QTreeWidgetItem* item);
std::string Content(const QTreeWidgetItem* item);
QTreeWidgetItem* Make(const TFAQNodeData& data);
// Adds the nodes (and their children) below `parent`, or at the top of `tree` when parent is null.
void AddNodes(QTreeWidget* tree, QTreeWidgetItem* parent, const FAQNodeList& nodes);
// Moves an item to another place, keeping the expanded state of it and everything below it.
void Move(QTreeWidgetItem* item, QTreeWidgetItem* newParent, int index);
}  // namespace faq_item

}  // namespace velquor

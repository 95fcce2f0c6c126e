#include "ui/quickreply/faq_edit_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

#include "app/log.h"
#include "ui/app/keyboard_access.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"

namespace velquor {

namespace {

constexpr char kSavingText[] = "正在保存，请稍后...";
// The service keeps the set it had; the tree keeps the operator's changes for another try.
constexpr char kUploadFailedText[] = "上传失败，请重新保存。";

// Records an item and all its descendants. Qt keeps the expanded state in the view and not in the
// item, so it is lost when the item is taken out of the tree.
void CollectExpanded(QTreeWidgetItem* item, std::vector<std::pair<QTreeWidgetItem*, bool>>& out) {
  out.emplace_back(item, item->isExpanded());
  for (int i = 0; i < item->childCount(); ++i) CollectExpanded(item->child(i), out);
}

// A node's place as the captions from the root down: what survives a rebuild of the tree.
QStringList PathOf(const QTreeWidgetItem* item) {
  QStringList path;
  for (; item != nullptr; item = item->parent()) path.prepend(item->text(0));
  return path;
}

// Walks down from the invisible root, one caption per level. Where siblings share a caption the
// first one wins, so a path to the second leads to the first. An empty path gives null and not the
// invisible root.
QTreeWidgetItem* ItemAt(QTreeWidget* tree, const QStringList& path) {
  QTreeWidgetItem* item = tree->invisibleRootItem();
  for (const QString& caption : path) {
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < item->childCount() && next == nullptr; ++i)
      if (item->child(i)->text(0) == caption) next = item->child(i);
    if (next == nullptr) return nullptr;
    item = next;
  }
  return path.isEmpty() ? nullptr : item;
}

// Goes into collapsed items as well, so an open folder inside a closed one is remembered.
void CollectOpenPaths(const QTreeWidgetItem* item, QList<QStringList>& out) {
  if (item->isExpanded()) out << PathOf(item);
  for (int i = 0; i < item->childCount(); ++i) CollectOpenPaths(item->child(i), out);
}

// Copies the children of `parent` but not `parent` itself, which keeps the root item out of the
// saved list. Sibling order is kept, and an item that is not a category is stored as a reply.
void AppendNodes(const QTreeWidgetItem* parent, FAQNodeList& out) {
  for (int i = 0; i < parent->childCount(); ++i) {
    const QTreeWidgetItem* item = parent->child(i);
    auto node = std::make_unique<FAQNode>();
    node->data.kind = faq_item::IsCategory(item) ? TFAQNodeData::kCategory : TFAQNodeData::kReply;
    node->data.name = faq_item::Name(item);
    node->data.content = faq_item::Content(item);
    AppendNodes(item, node->children);
    out.push_back(std::move(node));
  }
}
}  // namespace

namespace faq_item {
// Gives -1 for an item without the kind role, which is the case for the root that ReloadFAQ
// creates.
int Kind(const QTreeWidgetItem* item) {
  QVariant kind = item->data(0, kKindRole);
  return kind.isValid() ? kind.toInt() : -1;
}
bool IsCategory(const QTreeWidgetItem* item) {
  return Kind(item) == TFAQNodeData::kCategory;
}
std::string Name(const QTreeWidgetItem* item) {
  return S(item->text(0));
}
std::string Content(const QTreeWidgetItem* item) {
  return S(item->data(0, kContentRole).toString());
}

// The new item belongs to no tree yet, so the caller owns it until it is added to one. Expanding
// it has no effect before that.
QTreeWidgetItem* Make(const TFAQNodeData& data) {
  auto* item = new QTreeWidgetItem();
  item->setText(0, Q(data.name));
  item->setData(0, kKindRole, static_cast<int>(data.kind));
  item->setData(0, kContentRole, Q(data.content));
  QStyle* style = QApplication::style();
  item->setIcon(0, style->standardIcon(data.kind == TFAQNodeData::kCategory ? QStyle::SP_DirIcon
                                                                            : QStyle::SP_FileIcon));
  return item;
}

// Adds the nodes in order, each with its whole subtree. A null `parent` puts the first level at
// the top of the tree; the recursion then always passes a real parent.
void AddNodes(QTreeWidget* tree, QTreeWidgetItem* parent, const FAQNodeList& nodes) {
  for (const auto& node : nodes) {
    QTreeWidgetItem* item = Make(node->data);
    if (parent != nullptr) {
      parent->addChild(item);
    } else {
      tree->addTopLevelItem(item);
    }
    AddNodes(tree, item, node->children);
  }
}

// Moves an item with its subtree and restores which folders were open. `index` counts the new
// siblings after the item has been taken out, and a larger value is cut to the end. The new parent
// must not lie inside the item; CanDrop checks this for drops. An item without a parent, such as
// the root, stays where it is.
void Move(QTreeWidgetItem* item, QTreeWidgetItem* newParent, int index) {
  std::vector<std::pair<QTreeWidgetItem*, bool>> expanded;
  // Must be read before takeChild, after which each node would report itself as collapsed.
  CollectExpanded(item, expanded);
  QTreeWidgetItem* oldParent = item->parent();
  if (oldParent == nullptr) return;
  oldParent->takeChild(oldParent->indexOfChild(item));
  newParent->insertChild(std::min(index, newParent->childCount()), item);
  for (auto& [node, open] : expanded) node->setExpanded(open);
}
}  // namespace faq_item

TFAQEditTree::TFAQEditTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::InternalMove);
  setDefaultDropAction(Qt::MoveAction);
}

bool TFAQEditTree::CanDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target) const {
  if (dragged == nullptr || target == nullptr || dragged->parent() == nullptr) return false;
  // Starts at the target itself, so this refuses both a drop on the dragged item and one into its
  // own subtree, which would cut the branch off from the tree.
  for (QTreeWidgetItem* up = target; up != nullptr; up = up->parent())
    if (up == dragged) return false;
  // Below the root an item can be dropped on anything; on the root itself only a category can be
  // dropped.
  if (target->parent() != nullptr) return true;
  return faq_item::IsCategory(dragged);
}

// A drop on the root or a category makes the item its first child. A drop on a reply puts it
// beside that reply: after it when the dragged item's index was lower, otherwise before it.
bool TFAQEditTree::DropOn(QTreeWidgetItem* dragged, QTreeWidgetItem* target) {
  if (!CanDrop(dragged, target)) return false;
  if (target->parent() == nullptr || faq_item::IsCategory(target)) {
    faq_item::Move(dragged, target, 0);
  } else {
    int draggedIndex = dragged->parent()->indexOfChild(dragged);
    QTreeWidgetItem* parent = target->parent();
    int targetIndex = parent->indexOfChild(target);
    // With siblings A, B, C, D, dragging A onto C shifts the target from 2 to 1 and inserts at 2,
    // giving B, C, A, D. Dragging D onto B inserts at 1, giving A, D, B, C.
    bool after = draggedIndex < targetIndex;
    // Taking the dragged node out first shifts the target when both share a parent.
    if (dragged->parent() == parent && draggedIndex < targetIndex) --targetIndex;
    faq_item::Move(dragged, parent, after ? targetIndex + 1 : targetIndex);
  }
  // Taking the item out made the view choose another current item, so the dragged one is selected
  // again.
  setCurrentItem(dragged);
  return true;
}

void TFAQEditTree::startDrag(Qt::DropActions actions) {
  // Remembered here because the move and drop events carry no tree item. The base class call below
  // runs the whole drag, so the drop happens before it returns.
  dragged_ = currentItem();
  if (dragged_ == nullptr || dragged_->parent() == nullptr) return;
  QTreeWidget::startDrag(actions);
}

void TFAQEditTree::dragMoveEvent(QDragMoveEvent* event) {
  QTreeWidgetItem* target = itemAt(event->position().toPoint());
  // Over empty space the target is null, which CanDrop refuses. Drags from other widgets are
  // turned away by the source test.
  if (event->source() == this && CanDrop(dragged_, target)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TFAQEditTree::dropEvent(QDropEvent* event) {
  QTreeWidgetItem* target = itemAt(event->position().toPoint());
  if (event->source() == this && DropOn(dragged_, target)) {
    // The move is done here; Qt must not remove the source rows afterwards.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
  // Later edits may delete the item, so the pointer is not kept beyond the drop.
  dragged_ = nullptr;
}

TFAQEditForm::TFAQEditForm(Client& client, QWidget* owner)
    : QWidget(owner, Qt::Window), client_(client), uploadPath_(MakeFAQUploadPath()) {
  setObjectName(QStringLiteral("TFAQEditForm"));
  setWindowTitle(QString::fromUtf8("整理快捷回复"));
  setMinimumSize(400, 320);
  resize(620, 420);

  auto* tools = new QHBoxLayout();
  auto flat = [this, tools](QToolButton*& button, const char* name, const char* caption) {
    button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromUtf8(caption));
    button->setAutoRaise(true);
    tools->addWidget(button);
  };
  flat(btnAddCategory, "btnAddCategory", "新建分类");
  flat(btnAddItem, "btnAddItem", "新建回复");
  flat(btnUp, "btnUp", "上移");
  flat(btnDown, "btnDown", "下移");
  flat(btnDel, "btnDel", "删除");
  tools->addStretch();

  tvFAQ = new TFAQEditTree(this);
  tvFAQ->setObjectName(QStringLiteral("tvFAQ"));
  auto* detail = new QWidget(this);
  auto* detailLayout = new QVBoxLayout(detail);
  lblTitle = new QLabel(QString::fromUtf8("标题"), detail);
  lblTitle->setObjectName(QStringLiteral("lblTitle"));
  edtName = new QLineEdit(detail);
  edtName->setObjectName(QStringLiteral("edtName"));
  lblContent = new QLabel(QString::fromUtf8("内容"), detail);
  lblContent->setObjectName(QStringLiteral("lblContent"));
  mmoContent = new QPlainTextEdit(detail);
  mmoContent->setObjectName(QStringLiteral("mmoContent"));
  mmoContent->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  detailLayout->addWidget(lblTitle);
  detailLayout->addWidget(edtName);
  detailLayout->addWidget(lblContent);
  detailLayout->addWidget(mmoContent, 1);
  auto* spl1 = new QSplitter(Qt::Horizontal, this);
  spl1->setObjectName(QStringLiteral("spl1"));
  spl1->addWidget(tvFAQ);
  spl1->addWidget(detail);
  spl1->setSizes({250, 370});

  lbl1 = new QLabel(QString::fromUtf8("小技巧：Ctrl键加鼠标双击粘贴快捷回复到编辑框"), this);
  lbl1->setObjectName(QStringLiteral("lbl1"));
  lbl_status = new QLabel(QString::fromUtf8(kSavingText), this);
  lbl_status->setObjectName(QStringLiteral("lbl_status"));
  lbl_status->setStyleSheet(QStringLiteral("color: blue"));
  lbl_status->hide();
  btnCancel = new QPushButton(QString::fromUtf8("取消"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnSave = new QPushButton(QString::fromUtf8("保存"), this);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  auto* bottom = new QHBoxLayout();
  bottom->addWidget(lbl1);
  bottom->addStretch();
  bottom->addWidget(lbl_status);
  bottom->addWidget(btnCancel);
  bottom->addWidget(btnSave);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(tools);
  layout->addWidget(spl1, 1);
  layout->addLayout(bottom);

  confirmDelete = [this](const QString& text) {
    return MakeMessageBox(this, QMessageBox::Critical, QString::fromUtf8("确认删除"), text,
                          QMessageBox::Yes | QMessageBox::No)
               ->exec() == QMessageBox::Yes;
  };

  tvFAQ->setAccessibleName(QString::fromUtf8("快捷回复"));
  lblTitle->setBuddy(edtName);
  lblContent->setBuddy(mmoContent);
  NameControlsForReaders(this);

  connect(btnAddCategory, &QToolButton::clicked, this, &TFAQEditForm::btnAddCategoryClick);
  connect(btnAddItem, &QToolButton::clicked, this, &TFAQEditForm::btnAddItemClick);
  connect(btnUp, &QToolButton::clicked, this, &TFAQEditForm::btnUpClick);
  connect(btnDown, &QToolButton::clicked, this, &TFAQEditForm::btnDownClick);
  connect(btnDel, &QToolButton::clicked, this, &TFAQEditForm::btnDelClick);
  connect(btnSave, &QPushButton::clicked, this, &TFAQEditForm::SaveFAQ);
  connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
  connect(tvFAQ, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
  connect(tvFAQ, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    if (item == Root()) item->setExpanded(true);
  });
  connect(edtName, &QLineEdit::textChanged, this, [this](const QString& text) {
    QTreeWidgetItem* item = tvFAQ->currentItem();
    if (loading_ || item == nullptr || faq_item::Kind(item) < 0) return;
    item->setText(0, text);
  });
  connect(mmoContent, &QPlainTextEdit::textChanged, this, [this] {
    QTreeWidgetItem* item = tvFAQ->currentItem();
    if (loading_ || item == nullptr || faq_item::Kind(item) < 0) return;
    item->setData(0, faq_item::kContentRole, mmoContent->toPlainText());
  });
  mmoContent->installEventFilter(this);

  client_.RegisterWindow(this);
}

TFAQEditForm::~TFAQEditForm() {
  // The file may never have been written; the failing remove is then simply ignored.
  std::remove(uploadPath_.c_str());
  client_.UnregisterWindow(this);
}

// Replaces the whole tree with what `text` describes; an empty text leaves the present tree alone.
// On the first load there are no paths to restore, and the root becomes the current item.
void TFAQEditForm::ReloadFAQ(const std::string& text) {
  if (text.empty()) return;
  // After 保存 the service hands the saved file back and the tree is rebuilt from it: the operator keeps
  // the folders they had open and the node they were working on.
  QList<QStringList> openPaths;
  // Collected as captions before clear(), which deletes the items and would leave pointers to them
  // dangling.
  for (int i = 0; i < tvFAQ->topLevelItemCount(); ++i) CollectOpenPaths(tvFAQ->topLevelItem(i), openPaths);
  const QStringList selectedPath = tvFAQ->currentItem() ? PathOf(tvFAQ->currentItem()) : QStringList();
  loading_ = true;
  tvFAQ->clear();
  auto* root = new QTreeWidgetItem();
  root->setText(0, QString::fromUtf8("快捷回复"));
  root->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
  tvFAQ->addTopLevelItem(root);
  FAQTree tree = ParseFAQText(text);
  faq_item::AddNodes(tvFAQ, root, tree.nodes);
  // Whatever nodes the parser returned have been added by now, so an error is logged without
  // emptying the tree.
  if (!tree.error.empty()) Log::Exception("Form", "[TFAQEditForm::ReloadFAQ]e=" + tree.error);
  root->setExpanded(true);
  for (const QStringList& path : openPaths)
    if (QTreeWidgetItem* item = ItemAt(tvFAQ, path)) item->setExpanded(true);
  loading_ = false;
  QTreeWidgetItem* selected = ItemAt(tvFAQ, selectedPath);
  // A node that is no longer found under its old captions gives way to the root.
  tvFAQ->setCurrentItem(selected ? selected : root);
  // Called directly as well, since setCurrentItem emits nothing when the item is already the
  // current one.
  SelectionChanged();
}

// Shows the fields that fit the current item: none for the root or no selection, the name for a
// category, name and content for a reply.
void TFAQEditForm::SelectionChanged() {
  QTreeWidgetItem* item = tvFAQ->currentItem();
  // Without this flag, clearing the content field for a category would pass through textChanged
  // and overwrite the content stored in that category.
  loading_ = true;
  if (item == nullptr || faq_item::Kind(item) < 0) {
    lblTitle->setText(QString::fromUtf8("快捷回复根目录"));
    edtName->hide();
    lblContent->hide();
    mmoContent->hide();
  } else if (faq_item::IsCategory(item)) {
    edtName->setText(item->text(0));
    edtName->show();
    lblTitle->setText(QString::fromUtf8("目录名"));
    lblContent->hide();
    mmoContent->clear();
    mmoContent->hide();
  } else {
    edtName->setText(item->text(0));
    edtName->show();
    lblTitle->setText(QString::fromUtf8("标题"));
    lblContent->show();
    mmoContent->setPlainText(item->data(0, faq_item::kContentRole).toString());
    mmoContent->show();
  }
  loading_ = false;
}

bool TFAQEditForm::eventFilter(QObject* watched, QEvent* event) {
  // Selects the placeholder that btnAddItemClick puts into a new reply, so that the first key
  // typed replaces it. The text must be the same in both places.
  if (watched == mmoContent && event->type() == QEvent::FocusIn &&
      mmoContent->toPlainText() == QString::fromUtf8("请添加内容")) {
    // After Qt has placed the cursor for the focus change.
    QMetaObject::invokeMethod(mmoContent, &QPlainTextEdit::selectAll, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void TFAQEditForm::btnAddItemClick() {
  QTreeWidgetItem* selected = tvFAQ->currentItem();
  if (selected == nullptr) return;
  // A new node goes beside a selected reply, as the last child of the same parent, and inside a
  // selected category or the root.
  QTreeWidgetItem* parent = faq_item::Kind(selected) == TFAQNodeData::kReply ? selected->parent() : selected;
  if (parent == nullptr) return;
  TFAQNodeData data;
  data.name = "新建快捷回复";
  data.content = "请添加内容";
  QTreeWidgetItem* item = faq_item::Make(data);
  parent->addChild(item);
  parent->setExpanded(true);
  // Selecting the new item makes SelectionChanged show the name field, which is hidden while the
  // root is current; only then can it take the focus.
  tvFAQ->setCurrentItem(item);
  edtName->setFocus();
}

void TFAQEditForm::btnAddCategoryClick() {
  QTreeWidgetItem* selected = tvFAQ->currentItem();
  if (selected == nullptr) return;
  QTreeWidgetItem* parent = faq_item::Kind(selected) == TFAQNodeData::kReply ? selected->parent() : selected;
  if (parent == nullptr) return;
  TFAQNodeData data;
  // Set explicitly, unlike in btnAddItemClick, which leaves the kind at the default of
  // TFAQNodeData.
  data.kind = TFAQNodeData::kCategory;
  data.name = "新建分类";
  QTreeWidgetItem* item = faq_item::Make(data);
  parent->addChild(item);
  parent->setExpanded(true);
  tvFAQ->setCurrentItem(item);
  edtName->setFocus();
}

void TFAQEditForm::btnUpClick() {
  QTreeWidgetItem* item = tvFAQ->currentItem();
  if (item == nullptr || item->parent() == nullptr) return;
  QTreeWidgetItem* parent = item->parent();
  int index = parent->indexOfChild(item);
  if (index == 0) return;
  // Since Move counts without the item, C in A, B, C goes to index 1 among A, B, giving A, C, B.
  faq_item::Move(item, parent, index - 1);
  tvFAQ->setCurrentItem(item);
}

void TFAQEditForm::btnDownClick() {
  QTreeWidgetItem* item = tvFAQ->currentItem();
  if (item == nullptr || item->parent() == nullptr) return;
  QTreeWidgetItem* parent = item->parent();
  int index = parent->indexOfChild(item);
  if (index + 1 >= parent->childCount()) return;
  // Moves the next sibling up instead of the item down: for A in A, B, C, B goes to index 0,
  // giving B, A, C. The item itself never leaves the tree.
  faq_item::Move(parent->child(index + 1), parent, index);
  tvFAQ->setCurrentItem(item);
}

void TFAQEditForm::btnDelClick() {
  QTreeWidgetItem* item = tvFAQ->currentItem();
  if (item == nullptr || item->parent() == nullptr) return;
  if (!confirmDelete(QString::fromUtf8("删除“") + item->text(0) + QString::fromUtf8("”吗？"))) return;
  // Deleting an item removes it from the tree together with all its children. The root was ruled
  // out above, as it has no parent.
  delete item;
  SelectionChanged();
}

FAQNodeList TFAQEditForm::Nodes() const {
  FAQNodeList nodes;
  // Before the first load there is no root, and the list stays empty.
  if (QTreeWidgetItem* root = Root()) AppendNodes(root, nodes);
  return nodes;
}

void TFAQEditForm::SaveFAQ() {
  if (uploadPath_.empty()) {
    // No private folder to write the set into; it is not put anywhere else.
    lbl_status->setText(QString::fromUtf8("没有私有临时文件夹，无法保存"));
    lbl_status->show();
    return;
  }
  btnSave->setEnabled(false);
  ShowStatus(QString::fromUtf8(kSavingText), QStringLiteral("blue"));
  if (!WriteFAQFile(uploadPath_, BuildFAQText(Nodes())))
    Log::Exception("Form", "[TFAQEditForm::SaveFAQ]e=cannot write " + uploadPath_);
  client_.FAQUp(uploadPath_);
}

void TFAQEditForm::EndSaving() {
  btnSave->setEnabled(true);
  lbl_status->hide();
}

void TFAQEditForm::ShowStatus(const QString& text, const QString& color) {
  lbl_status->setText(text);
  lbl_status->setStyleSheet(QStringLiteral("color: ") + color);
  lbl_status->show();
}

void TFAQEditForm::OnFAQUpOK(const FAQUpOKEvent&) {
  EndSaving();
}

void TFAQEditForm::OnFAQUpFailed(const FAQUpFailedEvent&) {
  // Every editor hears of the upload; only the one that sent it was waiting.
  if (!IsSaving()) return;
  btnSave->setEnabled(true);
  ShowStatus(QString::fromUtf8(kUploadFailedText), QStringLiteral("red"));
}

void TFAQEditForm::closeEvent(QCloseEvent* event) {
  // Resets the button and the status text, so the window does not still show a save in progress
  // when it is opened again.
  EndSaving();
  QWidget::closeEvent(event);
}

void TFAQEditForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tvFAQ->setFocus();
}

}  // namespace velquor

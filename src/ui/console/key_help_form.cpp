#include "ui/console/key_help_form.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/app/keyboard_access.h"
#include "ui/app/qt_text.h"
#include "ui/app/ui_look.h"

namespace velquor {

TKeyHelpForm::TKeyHelpForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TKeyHelpForm"));
  setWindowTitle(QString::fromUtf8("快捷键 - ") + AppTitle());
  resize(560, 460);
  lstKeys = new QTreeWidget(this);
  lstKeys->setObjectName(QStringLiteral("lstKeys"));
  lstKeys->setAccessibleName(QString::fromUtf8("快捷键"));
  lstKeys->setColumnCount(2);
  lstKeys->setHeaderLabels({QString::fromUtf8("按键"), QString::fromUtf8("作用")});
  lstKeys->setRootIsDecorated(false);
  lstKeys->setItemsExpandable(false);
  lstKeys->setSelectionBehavior(QAbstractItemView::SelectRows);
  lstKeys->header()->setStretchLastSection(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(QString::fromUtf8("关闭"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lstKeys, 1);
  layout->addWidget(buttons);
  NameControlsForReaders(this);
}

void TKeyHelpForm::SetRows(const std::vector<KeyHelpRow>& consoleKeys,
                           const std::vector<KeyHelpRow>& hotKeys) {
  lstKeys->clear();
  const auto group = [this](const char* caption, const std::vector<KeyHelpRow>& rows) {
    auto* head = new QTreeWidgetItem(lstKeys, {QString::fromUtf8(caption)});
    head->setFirstColumnSpanned(true);
    QFont bold = head->font(0);
    bold.setBold(true);
    head->setFont(0, bold);
    for (const KeyHelpRow& row : rows) new QTreeWidgetItem(head, {row.keys, row.what});
    head->setExpanded(true);
  };
  group("窗口内按键（控制台窗口在前台时）", consoleKeys);
  group("全局热键（在 选项... 的 热键 页中设置）", hotKeys);
  lstKeys->resizeColumnToContents(0);
  lstKeys->setCurrentItem(lstKeys->topLevelItem(0));
}

}  // namespace velquor

#include "ui/tools/guest_name_form.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>

#include "session/client.h"
#include "ui/app/ui_look.h"

namespace velquor {

TGuestNameForm::TGuestNameForm(Client& client, QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint), client_(client) {
  setObjectName(QStringLiteral("TGuestNameForm"));
  setWindowTitle(QString::fromUtf8("修改备注姓名"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  edtName = new QLineEdit(this);
  edtName->setObjectName(QStringLiteral("edtName"));
  edtName->setFixedWidth(130);
  edtName->setMaxLength(20);
  btnOk = new QPushButton(QString::fromUtf8("确定"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  layout->addWidget(edtName);
  layout->addWidget(btnOk, 1);
  // The designed 165 x 20 cut both the caption ("修改…姓名") and the edit box of a larger font.
  setFixedSize(std::max(165, CaptionFitWidth(this, windowTitle())),
               std::max(20, layout->sizeHint().height()));
  edtName->setAccessibleName(QString::fromUtf8("备注姓名"));
  connect(btnOk, &QPushButton::clicked, this, &TGuestNameForm::btnOkClick);
  connect(edtName, &QLineEdit::returnPressed, this, &TGuestNameForm::btnOkClick);
  // Escape leaves without a change, as in the console's dialogs.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::hide);
}

void TGuestNameForm::Prepare(const Visitor* visitor, const std::string& guestKey, const std::string& name) {
  visitor_ = visitor;
  GuestKey = guestKey;
  edtName->setText(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

void TGuestNameForm::btnOkClick() {
  const std::string name = edtName->text().toStdString();
  if (!name.empty()) client_.SetGuest(GuestKey, name);
  hide();
}

void TGuestNameForm::ForgetVisitor(const Visitor* visitor) {
  if (visitor != nullptr && visitor != visitor_) return;
  visitor_ = nullptr;
  hide();
}

void TGuestNameForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  activateWindow();
  edtName->setFocus();
  edtName->selectAll();
}

}  // namespace velquor

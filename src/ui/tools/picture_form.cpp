#include "ui/tools/picture_form.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>

#include "app/log.h"

namespace velquor {

TPictureForm* TPictureForm::Open(QWidget* owner, const QString& path) {
  QImageReader reader(path);
  const QImage image = reader.read();
  if (image.isNull()) {
    Log::Warning("Form", "[TPictureForm::Open] cannot read " + path.toStdString() + ": " +
                             reader.errorString().toStdString());
    return nullptr;
  }
  auto* form = new TPictureForm(owner, QPixmap::fromImage(image));
  form->setWindowTitle(QFileInfo(path).fileName());
  form->show();
  form->raise();
  form->activateWindow();
  return form;
}

TPictureForm::TPictureForm(QWidget* owner, const QPixmap& pixmap) : QScrollArea(owner) {
  setObjectName(QStringLiteral("PictureForm"));
  setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);
  setAttribute(Qt::WA_DeleteOnClose);
  setAlignment(Qt::AlignCenter);
  picture_ = new QLabel;
  picture_->setPixmap(pixmap);
  setWidget(picture_);
  picture_->setAccessibleName(QString::fromUtf8("图片"));
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::close);
  // The picture's own size, as far as the screen allows; scroll bars for the rest.
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  QSize size = pixmap.size() + QSize(2 * frameWidth(), 2 * frameWidth());
  if (screen) {
    const QRect area = screen->availableGeometry();
    size = size.boundedTo(area.size() * 9 / 10);
    resize(size);
    move(area.center() - rect().center());
  } else {
    resize(size);
  }
}

}  // namespace velquor

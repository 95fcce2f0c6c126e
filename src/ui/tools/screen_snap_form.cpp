#include "ui/tools/screen_snap_form.h"

#include <QBuffer>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "app/log.h"
#include "app/private_files.h"
#include "app/text_utils.h"

namespace velquor {

namespace {

constexpr char kTag[] = "TScreenSnapForm";

TScreenSnapForm::ScreenGrabber& GrabberRef() {
  static TScreenSnapForm::ScreenGrabber grabber;
  return grabber;
}

// The selection: a blue outline, transparent inside, so the frozen picture shows through.
class SelectionOutline : public QWidget {
 public:
  explicit SelectionOutline(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(QColor(0, 0, 255), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

Qt::CursorShape HandleCursor(int handle) {
  switch (handle) {
    case 1:
    case 4:
      return Qt::SizeFDiagCursor;
    case 2:
    case 3:
      return Qt::SizeBDiagCursor;
    case 5:
    case 7:
      return Qt::SizeHorCursor;
    case 6:
    case 8:
      return Qt::SizeVerCursor;
    default:
      return Qt::SizeAllCursor;
  }
}

QPoint EventPoint(const QWidget* form, const QMouseEvent* event) {
  return form->mapFromGlobal(event->globalPosition()).toPoint();
}

}  // namespace

void TScreenSnapForm::SetScreenGrabber(ScreenGrabber grabber) {
  GrabberRef() = std::move(grabber);
}

std::vector<ScreenPicture> TScreenSnapForm::GrabScreens() {
  if (GrabberRef()) return GrabberRef()();
  std::vector<ScreenPicture> pictures;
  for (QScreen* screen : QGuiApplication::screens()) {
    ScreenPicture picture;
    picture.physical = screen->grabWindow(0).toImage();
    picture.logicalGeometry = screen->geometry();
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

TScreenSnapForm::TScreenSnapForm()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("TScreenSnapForm"));
  setFocusPolicy(Qt::StrongFocus);

  img1 = new QLabel(this);
  img1->setObjectName(QStringLiteral("img1"));
  img1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  img1->setMouseTracking(true);
  img1->installEventFilter(this);

  shp1 = new SelectionOutline(this);
  shp1->setObjectName(QStringLiteral("shp1"));
  shp1->setMouseTracking(true);
  shp1->installEventFilter(this);
  shp1->hide();

  pnlTool = new QWidget(this);
  pnlTool->setObjectName(QStringLiteral("pnlTool"));
  pnlTool->setAutoFillBackground(true);
  pnlTool->setStyleSheet(
      QStringLiteral("QWidget#pnlTool { background: #87CEEB; }"
                     "QPushButton { border: none; background: transparent; }"
                     "QPushButton:hover { background: #B0E0F0; }"
                     "QPushButton:focus { border: 1px dotted #000080; }"));
  pnlTool->resize(kToolWidth, kToolHeight);
  btnCancel = new QPushButton(QString::fromUtf8("取消"), pnlTool);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setFlat(true);
  btnCancel->setFocusPolicy(Qt::TabFocus);
  btnCancel->setGeometry(4, 3, 60, kToolHeight - 6);
  btnOk = new QPushButton(QString::fromUtf8("发送"), pnlTool);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setFlat(true);
  btnOk->setFocusPolicy(Qt::TabFocus);
  btnOk->setGeometry(68, 3, 60, kToolHeight - 6);
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  pnlTool->hide();

  txtInfo = new QLabel(QString::fromUtf8("拖动鼠标截屏"), this);
  txtInfo->setObjectName(QStringLiteral("txtInfo"));
  txtInfo->setStyleSheet(
      QStringLiteral("QLabel { background: #FFFFE1; color: blue; font-size: 18px; padding: 2px; }"));
  txtInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
  txtInfo->adjustSize();

  tmr1 = new QTimer(this);
  tmr1->setObjectName(QStringLiteral("tmr1"));
  tmr1->setSingleShot(true);
  tmr1->setInterval(2000);
  connect(tmr1, &QTimer::timeout, this, [this] { tmr1Timer(); });
  tmr1->start();

  Freeze();
}

TScreenSnapForm::~TScreenSnapForm() = default;

void TScreenSnapForm::Freeze() {
  std::vector<ScreenPicture> screens = GrabScreens();
  QRect desktop;
  QRect physicalDesktop;
  for (const auto& screen : screens) {
    desktop = desktop.united(screen.logicalGeometry);
    // Where the screen's pixels lie on a desktop measured in device pixels.
    const double ratio = screen.logicalGeometry.width() > 0
                             ? double(screen.physical.width()) / screen.logicalGeometry.width()
                             : 1.0;
    physicalDesktop = physicalDesktop.united(
        QRect(QPoint(int(screen.logicalGeometry.x() * ratio), int(screen.logicalGeometry.y() * ratio)),
              screen.physical.size()));
  }
  if (desktop.isEmpty()) desktop = QRect(0, 0, 1, 1);
  desktopOrigin_ = desktop.topLeft();
  screenSize_ = desktop.size();

  Log::Info(kTag, "Screen->Width=" + std::to_string(screenSize_.width()) +
                      ",Screen->Height=" + std::to_string(screenSize_.height()) +
                      ",WinSetting:" + std::to_string(physicalDesktop.width()) + "x" +
                      std::to_string(physicalDesktop.height()));

  // Each screen's physical picture is smoothed down (or up) to its logical size, so that what is saved has
  // the size the operator selected on the screen.
  frozen_ = QImage(screenSize_, QImage::Format_RGB32);
  frozen_.fill(Qt::black);
  {
    QPainter painter(&frozen_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const auto& screen : screens) {
      if (screen.physical.isNull() || screen.logicalGeometry.isEmpty()) continue;
      QImage picture = screen.physical;
      picture.setDevicePixelRatio(1.0);
      QImage scaled = picture.size() == screen.logicalGeometry.size()
                          ? picture
                          : picture.scaled(screen.logicalGeometry.size(), Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation);
      painter.drawImage(screen.logicalGeometry.topLeft() - desktopOrigin_, scaled);
    }
  }
  frozenDone_ = true;

  // The picture covers the whole desktop, so every part of every screen can be selected.
  img1->setPixmap(QPixmap::fromImage(frozen_));
  img1->setGeometry(0, 0, screenSize_.width(), screenSize_.height());
  setGeometry(QRect(desktopOrigin_, screenSize_));
  MoveHint(mapFromGlobal(QCursor::pos()));
}

QRect TScreenSnapForm::Selection() const {
  return shp1->geometry();
}

int TScreenSnapForm::HandleAt(QPoint pos) const {
  const int w = shp1->width();
  const int h = shp1->height();
  const bool left = pos.x() <= kHandleMargin;
  const bool right = pos.x() >= w - kHandleMargin;
  const bool top = pos.y() <= kHandleMargin;
  const bool bottom = pos.y() >= h - kHandleMargin;
  if (left && top) return 1;
  if (left && bottom) return 2;
  if (top && right) return 3;
  if (right && bottom) return 4;
  if (left) return 5;
  if (top) return 6;
  if (right) return 7;
  if (bottom) return 8;
  return 0;
}

void TScreenSnapForm::SetSelection(int left, int top, int width, int height) {
  shp1->setGeometry(left, top, width, height);
}

void TScreenSnapForm::MoveHint(QPoint pos) {
  txtInfo->move(pos + QPoint(20, 24));
}

void TScreenSnapForm::img1MouseDown(QPoint pos) {
  selecting_ = true;
  pressPoint_ = pos;
  SetSelection(pos.x(), pos.y(), 0, 0);
  shp1->show();
  shp1->raise();
  txtInfo->raise();
  pnlTool->hide();
}

void TScreenSnapForm::img1MouseMove(QPoint pos) {
  if (txtInfo->isVisible()) MoveHint(pos);
  if (!selecting_) return;
  SetSelection(std::min(pos.x(), pressPoint_.x()), std::min(pos.y(), pressPoint_.y()),
               std::abs(pos.x() - pressPoint_.x()), std::abs(pos.y() - pressPoint_.y()));
}

void TScreenSnapForm::img1MouseUp() {
  selecting_ = false;
  UpdateToolBar();
}

void TScreenSnapForm::shp1MouseHover(QPoint pos) {
  if (moving_ || resizing_) return;
  handle_ = HandleAt(shp1->mapFrom(this, pos));
  shp1->setCursor(HandleCursor(handle_));
}

void TScreenSnapForm::shp1MouseDown(QPoint pos) {
  shp1MouseHover(pos);
  if (handle_ == 0) {
    moving_ = true;
  } else {
    resizing_ = true;
  }
  const QRect r = Selection();
  pressPoint_ = pos;
  toLeft_ = pos.x() - r.x();
  toTop_ = pos.y() - r.y();
  toRight_ = r.x() + r.width() - pos.x();
  toBottom_ = r.y() + r.height() - pos.y();
  pnlTool->hide();
}

void TScreenSnapForm::shp1MouseMove(QPoint pos) {
  if (txtInfo->isVisible()) MoveHint(pos);
  const QRect r = Selection();
  const int screenW = screenSize_.width();
  const int screenH = screenSize_.height();
  if (moving_) {
    int left = pos.x() - toLeft_;
    int top = pos.y() - toTop_;
    left = std::max(0, std::min(left, screenW - r.width()));
    top = std::max(0, std::min(top, screenH - r.height()));
    SetSelection(left, top, r.width(), r.height());
    return;
  }
  if (!resizing_) return;
  int left = r.x();
  int top = r.y();
  int right = r.x() + r.width();
  int bottom = r.y() + r.height();
  const bool leftEdge = handle_ == 1 || handle_ == 2 || handle_ == 5;
  const bool topEdge = handle_ == 1 || handle_ == 3 || handle_ == 6;
  const bool rightEdge = handle_ == 3 || handle_ == 4 || handle_ == 7;
  const bool bottomEdge = handle_ == 2 || handle_ == 4 || handle_ == 8;
  if (leftEdge) left = std::min(std::max(0, pos.x() - toLeft_), right - kMinSize);
  if (topEdge) top = std::min(std::max(0, pos.y() - toTop_), bottom - kMinSize);
  int width = right - left;
  int height = bottom - top;
  if (rightEdge) width = std::max(kMinSize, std::min(screenW, pos.x() + toRight_) - left);
  if (bottomEdge) height = std::max(kMinSize, std::min(screenH, pos.y() + toBottom_) - top);
  SetSelection(left, top, width, height);
}

void TScreenSnapForm::shp1MouseUp() {
  moving_ = false;
  resizing_ = false;
  UpdateToolBar();
}

void TScreenSnapForm::UpdateToolBar() {
  const QRect r = Selection();
  if (r.width() <= 0 || r.height() <= 0 || moving_ || resizing_ || !shp1->isVisible()) {
    pnlTool->hide();
    return;
  }
  const int screenH = screenSize_.height();
  const int bottom = r.y() + r.height();
  const int x = r.x() + r.width() - 2 - kToolWidth;
  int y;
  if (r.height() + kToolHeight + 5 > screenH) {
    y = r.y() + 5;
  } else if (bottom + kToolHeight + 5 > screenH) {
    y = r.y() - 5 - kToolHeight;
  } else {
    y = bottom + 5;
  }
  pnlTool->move(x, y);
  pnlTool->show();
  pnlTool->raise();
}

void TScreenSnapForm::tmr1Timer() {
  tmr1->stop();
  txtInfo->hide();
}

void TScreenSnapForm::btnOkClick() {
  if (finished_) return;
  const QImage picture = frozen_.copy(Selection());
  const std::string stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("ddhhmmsszzz")).toStdString();
  const unsigned int random = QRandomGenerator::global()->bounded(1u, 655359u);
  const std::string folder = PrivateTempDirectory();
  if (folder.empty()) {
    // No private folder to keep it in: the capture is not written anywhere, and the chat says so.
    SnapFile.clear();
    Finish(true);
    return;
  }
  SnapFile = folder + "vq_" + stamp + std::to_string(random) + ".jpeg";
  // A failed write still counts as a send: the upload of the missing file then fails like any upload.
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "JPEG", 60) ||
      !WritePrivateFile(SnapFile, std::string_view(jpeg.constData(), static_cast<size_t>(jpeg.size())))) {
    Log::Warning(kTag, "[TScreenSnapForm::btnOkClick] could not write " + SnapFile);
  }
  Finish(true);
}

void TScreenSnapForm::btnCancelClick() {
  Finish(false);
}

void TScreenSnapForm::Finish(bool sent) {
  if (finished_) return;
  finished_ = true;
  hide();
  if (OnSnapDone) {
    SnapDoneHandler handler = OnSnapDone;
    handler(*this, sent);
  }
  deleteLater();
}

void TScreenSnapForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  raise();
  activateWindow();
  setFocus(Qt::ActiveWindowFocusReason);
}

void TScreenSnapForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    btnCancelClick();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TScreenSnapForm::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
    return QWidget::eventFilter(watched, event);
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint pos = EventPoint(this, mouse);
  if (watched == img1) {
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
      img1MouseDown(pos);
    } else if (type == QEvent::MouseMove) {
      img1MouseMove(pos);
    } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && selecting_) {
      img1MouseUp();
    }
    return true;
  }
  if (watched == shp1) {
    if (type == QEvent::MouseButtonPress) {
      shp1MouseDown(pos);
    } else if (type == QEvent::MouseMove) {
      if (mouse->buttons() == Qt::NoButton && !moving_ && !resizing_) {
        shp1MouseHover(pos);
        if (txtInfo->isVisible()) MoveHint(pos);
      } else {
        shp1MouseMove(pos);
      }
    } else if (type == QEvent::MouseButtonRelease && mouse->buttons() == Qt::NoButton) {
      shp1MouseUp();
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velquor

#pragma once
// TScreenSnapForm: a borderless window over the whole desktop showing a frozen picture of it. The operator
// drags out a rectangle, may move it or resize it by its edges and corners, and sends it (saved as a JPEG in
// the temporary folder) or cancels. The form closes itself, tells its owner through OnSnapDone and then
// frees itself.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace velquor {

// One screen as captured: its picture at the screen's physical resolution and where it lies on the desktop
// in logical (device-independent) coordinates.
struct ScreenPicture {
  QImage physical;
  QRect logicalGeometry;
};

class TScreenSnapForm : public QWidget {
  Q_OBJECT
 public:
  // Called once, after the form has closed; `sent` false for a cancel. SnapFile is valid during the call.
  using SnapDoneHandler = std::function<void(TScreenSnapForm& form, bool sent)>;
  // Where the frozen picture comes from: every screen of the desktop. Tests install a synthetic one.
  using ScreenGrabber = std::function<std::vector<ScreenPicture>()>;

  static constexpr int kHandleMargin = 5;
  static constexpr int kMinSize = 28;
  static constexpr int kToolWidth = 132;
  static constexpr int kToolHeight = 30;

  TScreenSnapForm();
  ~TScreenSnapForm() override;

  // nullptr restores the real capture of every screen (QScreen::grabWindow).
  static void SetScreenGrabber(ScreenGrabber grabber);
  static std::vector<ScreenPicture> GrabScreens();

  SnapDoneHandler OnSnapDone;
  // The full path of the JPEG written by the last send.
  std::string SnapFile;

  // The desktop in logical coordinates; the frozen picture has exactly this size.
  QSize ScreenSize() const { return screenSize_; }
  const QImage& FrozenPicture() const { return frozen_; }
  // The selection in form coordinates.
  QRect Selection() const;
  QLabel* Picture() const { return img1; }
  QWidget* SelectionShape() const { return shp1; }
  QWidget* ToolBar() const { return pnlTool; }
  QPushButton* CancelButton() const { return btnCancel; }
  QPushButton* SendButton() const { return btnOk; }
  QLabel* Hint() const { return txtInfo; }
  QTimer* HintTimer() const { return tmr1; }
  // The handle (1 to 8) a pointer at `pos` (selection coordinates) would pick; 0 inside away from the edges.
  int HandleAt(QPoint pos) const;

  // The mouse handlers, in form coordinates; the event filters of the picture and the selection call them.
  void img1MouseDown(QPoint pos);
  void img1MouseMove(QPoint pos);
  void img1MouseUp();
  void shp1MouseHover(QPoint pos);
  void shp1MouseDown(QPoint pos);
  void shp1MouseMove(QPoint pos);
  void shp1MouseUp();
  void btnOkClick();
  void btnCancelClick();
  void tmr1Timer();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Freeze();
  void SetSelection(int left, int top, int width, int height);
  void UpdateToolBar();
  void MoveHint(QPoint pos);
  void Finish(bool sent);

  QLabel* img1 = nullptr;
  QWidget* shp1 = nullptr;
  QWidget* pnlTool = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnOk = nullptr;
  QLabel* txtInfo = nullptr;
  QTimer* tmr1 = nullptr;

  QImage frozen_;
  QSize screenSize_;
  QPoint desktopOrigin_;
  bool frozenDone_ = false;
  bool finished_ = false;

  bool selecting_ = false;
  bool moving_ = false;
  bool resizing_ = false;
  int handle_ = 0;
  QPoint pressPoint_;
  int toLeft_ = 0;
  int toTop_ = 0;
  int toRight_ = 0;
  int toBottom_ = 0;
};

}  // namespace velquor

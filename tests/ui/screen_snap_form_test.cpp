// The screen-capture window on a synthetic frozen desktop: selecting, the handles, moving and resizing within
// the screen, the tool bar's placement, cancel and send.
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/private_files.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "ui/tools/screen_snap_form.h"

using velquor::ScreenPicture;
using velquor::TScreenSnapForm;

namespace {

// The desktop's logical size. The expected rectangles at the screen's edges are worked out from
// 800 x 600, so changing it means reworking those tables.
constexpr int kW = 800;
constexpr int kH = 600;

// Left half red, right half blue, at `scale` device pixels per logical pixel.
QImage TwoColourDesktop(int scale) {
  QImage image(kW * scale, kH * scale, QImage::Format_RGB32);
  image.fill(Qt::red);
  // Repaints the columns from the middle on. At scale 1 the border is at x = 400; at scale 2 it is
  // at device pixel 800, which is again logical 400.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = image.width() / 2; x < image.width(); ++x) image.setPixel(x, y, qRgb(0, 0, 255));
  }
  return image;
}

// The geometry stays 800 x 600 whatever the scale; just the number of device pixels grows. The
// scale is captured by value because the grabber runs after this function has returned.
void UseSyntheticDesktop(int scale) {
  TScreenSnapForm::SetScreenGrabber([scale] {
    return std::vector<ScreenPicture>{{TwoColourDesktop(scale), QRect(0, 0, kW, kH)}};
  });
}

// `called` tells a reported cancel (called, not sent) from a form that has reported nothing yet.
struct Outcome {
  bool called = false;
  bool sent = false;
  std::string file;
};

// A form on the synthetic desktop whose outcome lands in `outcome`.
TScreenSnapForm* OpenForm(Outcome& outcome) {
  // No owner is given: the form goes away by itself after a send or a cancel, and cleanup()
  // deletes one that is still open.
  auto* form = new TScreenSnapForm();
  // The file name is copied inside the callback because the form may be gone when the test looks.
  // `outcome` is held by reference and has to outlive the form.
  form->OnSnapDone = [&outcome](TScreenSnapForm& f, bool sent) {
    outcome.called = true;
    outcome.sent = sent;
    outcome.file = f.SnapFile;
  };
  form->show();
  return form;
}

// A whole drag through the handlers, without Qt events. The size is the plain difference of the
// points: (100, 100) to (300, 250) gives 200 x 150.
void Select(TScreenSnapForm& form, QPoint from, QPoint to) {
  form.img1MouseDown(from);
  form.img1MouseMove(to);
  form.img1MouseUp();
}

// `button` is the one that caused the event and `buttons` those held after it: left/left for a
// press, none/left for a drag, left/none for a release. sendEvent delivers at once, so the result
// can be checked on the next line.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local)), button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

}  // namespace

class ScreenSnapFormTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<velquor::test::TempHome> home;
  // A QPointer because the form can delete itself during a test; it then reads null instead of
  // dangling.
  QPointer<TScreenSnapForm> form;
  Outcome outcome;

 private slots:
  void init() {
    home = std::make_unique<velquor::test::TempHome>();
    // The send test expects the private folder under the temporary home's root, so both variables
    // are settled before a form exists.
    home->SetEnv("TMPDIR", home->Root().c_str());
    home->SetEnv("XDG_RUNTIME_DIR", nullptr);
    // The grabber has to be in place before the form is made, since the form opens on the picture
    // it supplies.
    UseSyntheticDesktop(1);
    outcome = {};
    form = OpenForm(outcome);
  }
  void cleanup() {
    // Null after a test in which the form has already gone, and deleting null does nothing.
    delete form.data();
    // The grabber is static and would otherwise stay set for later forms.
    TScreenSnapForm::SetScreenGrabber(nullptr);
    home.reset();
  }

  // At scale 1 the screen, the frozen picture, the label and the window share one size, so a point
  // in the window is the same point on the desktop.
  void opensOverTheFrozenDesktop() {
    QCOMPARE(form->ScreenSize(), QSize(kW, kH));
    QCOMPARE(form->FrozenPicture().size(), QSize(kW, kH));
    QCOMPARE(form->Picture()->geometry(), QRect(0, 0, kW, kH));
    QCOMPARE(form->size(), QSize(kW, kH));
    QVERIFY(form->Hint()->isVisible());
    QCOMPARE(form->Hint()->text(), QString::fromUtf8("拖动鼠标截屏"));
    QVERIFY(!form->SelectionShape()->isVisible());
    QVERIFY(!form->ToolBar()->isVisible());
    QCOMPARE(form->CancelButton()->text(), QString::fromUtf8("取消"));
    QCOMPARE(form->SendButton()->text(), QString::fromUtf8("发送"));
    // The placement table builds on this size: 132 sets the bar's left edge, and the height of 30
    // plus a gap of 5 is the room it needs below the selection.
    QCOMPARE(form->ToolBar()->size(), QSize(132, 30));
  }

  void hintFollowsThePointerAndGoesAfterTwoSeconds() {
    form->img1MouseMove(QPoint(300, 200));
    // The hint sits 20 to the right of the pointer and 24 below it: (300, 200) gives (320, 224).
    QCOMPARE(form->Hint()->pos(), QPoint(320, 224));
    QCOMPARE(form->HintTimer()->interval(), 2000);
    QVERIFY(form->HintTimer()->isSingleShot());
    // The limit is well above the 2000 ms interval, so a slow machine does not fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(!form->Hint()->isVisible(), 5000);
    // Once gone it stays gone, wherever the mouse goes.
    form->img1MouseMove(QPoint(100, 100));
    QVERIFY(!form->Hint()->isVisible());
  }

  // The rows run along both diagonals of one rectangle, x from 100 to 300 and y from 80 to 230, so
  // they must end in the same normalised selection.
  void dragInEitherDirectionGivesTheSameRectangle_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::newRow("top-left to bottom-right") << QPoint(100, 80) << QPoint(300, 230);
    QTest::newRow("bottom-right to top-left") << QPoint(300, 230) << QPoint(100, 80);
    QTest::newRow("bottom-left to top-right") << QPoint(100, 230) << QPoint(300, 80);
    QTest::newRow("top-right to bottom-left") << QPoint(300, 80) << QPoint(100, 230);
  }
  void dragInEitherDirectionGivesTheSameRectangle() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    form->img1MouseDown(from);
    QVERIFY(form->SelectionShape()->isVisible());
    // The press alone already gives a selection, of size zero at the pressed point, and its
    // outline is shown from then on.
    QCOMPARE(form->Selection(), QRect(from, QSize(0, 0)));
    form->img1MouseMove(to);
    QCOMPARE(form->Selection(), QRect(100, 80, 200, 150));
    // The tool bar stays away while the button is held and comes with the release.
    QVERIFY(!form->ToolBar()->isVisible());
    form->img1MouseUp();
    QVERIFY(form->ToolBar()->isVisible());
  }

  // Other tests call the handlers directly; this one proves that the picture and the selection
  // outline pass real events on to them.
  void realMouseEventsReachTheHandlers() {
    QWidget* picture = form->Picture();
    SendMouse(picture, QEvent::MouseButtonPress, QPoint(300, 230), Qt::LeftButton, Qt::LeftButton);
    SendMouse(picture, QEvent::MouseMove, QPoint(100, 80), Qt::NoButton, Qt::LeftButton);
    SendMouse(picture, QEvent::MouseButtonRelease, QPoint(100, 80), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(form->Selection(), QRect(100, 80, 200, 150));
    // Hovering the rectangle's corner shows the diagonal cursor; a drag from there resizes.
    QWidget* shape = form->SelectionShape();
    // No button is held here. Qt does not deliver such a move to a widget without mouse tracking,
    // so this also shows that the outline tracks the mouse.
    SendMouse(shape, QEvent::MouseMove, QPoint(1, 1), Qt::NoButton, Qt::NoButton);
    QCOMPARE(shape->cursor().shape(), Qt::SizeFDiagCursor);
    SendMouse(shape, QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton, Qt::LeftButton);
    // The points are relative to the outline. From (1, 1) to (-19, -9) is 20 left and 10 up, so
    // the top-left corner goes from (100, 80) to (80, 70) and the size grows from 200 x 150 to 220
    // x 160.
    SendMouse(shape, QEvent::MouseMove, QPoint(-19, -9), Qt::NoButton, Qt::LeftButton);
    SendMouse(shape, QEvent::MouseButtonRelease, QPoint(-19, -9), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(form->Selection(), QRect(80, 70, 220, 160));
    QVERIFY(form->ToolBar()->isVisible());
  }

  // Handles 1 to 4 are the corners, 5 to 8 the edges, and 0 is the inside, which moves the
  // rectangle. Corners take precedence over the edges that meet there, as (5, 5) gives 1 and not 5
  // or 6.
  void handlesAndCursors_data() {
    QTest::addColumn<QPoint>("at");  // in the rectangle (100, 100, 200, 150)
    QTest::addColumn<int>("handle");
    QTest::addColumn<int>("cursor");
    QTest::newRow("left-top") << QPoint(5, 5) << 1 << int(Qt::SizeFDiagCursor);
    QTest::newRow("left-bottom") << QPoint(0, 145) << 2 << int(Qt::SizeBDiagCursor);
    QTest::newRow("top-right") << QPoint(195, 0) << 3 << int(Qt::SizeBDiagCursor);
    QTest::newRow("right-bottom") << QPoint(199, 149) << 4 << int(Qt::SizeFDiagCursor);
    QTest::newRow("left") << QPoint(5, 70) << 5 << int(Qt::SizeHorCursor);
    QTest::newRow("top") << QPoint(100, 4) << 6 << int(Qt::SizeVerCursor);
    QTest::newRow("right") << QPoint(195, 70) << 7 << int(Qt::SizeHorCursor);
    QTest::newRow("bottom") << QPoint(100, 145) << 8 << int(Qt::SizeVerCursor);
    // The margin includes offset 5 and ends before 6. On the far sides, 195 of 200 and 145 of 150
    // still belong to it.
    QTest::newRow("just inside the margin") << QPoint(6, 6) << 0 << int(Qt::SizeAllCursor);
    QTest::newRow("middle") << QPoint(100, 70) << 0 << int(Qt::SizeAllCursor);
  }
  void handlesAndCursors() {
    QFETCH(QPoint, at);
    QFETCH(int, handle);
    QFETCH(int, cursor);
    Select(*form, QPoint(100, 100), QPoint(300, 250));
    QCOMPARE(form->HandleAt(at), handle);
    // HandleAt takes a point relative to the rectangle, the hover handler one on the screen, hence
    // the rectangle's origin is added.
    form->shp1MouseHover(at + QPoint(100, 100));
    QCOMPARE(int(form->SelectionShape()->cursor().shape()), cursor);
  }

  void topLeftHandleStopsAtTheMinimumWithTheOtherCornerFixed() {
    Select(*form, QPoint(100, 100), QPoint(300, 250));
    // The press is (2, 1) away from the corner, and that offset is kept during the drag: the
    // pointer at (200, 160) puts the corner at (198, 159). With the opposite corner fixed at (300,
    // 250), 102 x 91 remain.
    form->shp1MouseDown(QPoint(102, 101));
    QVERIFY(!form->ToolBar()->isVisible());
    form->shp1MouseMove(QPoint(200, 160));
    QCOMPARE(form->Selection(), QRect(198, 159, 102, 91));
    QVERIFY(!form->ToolBar()->isVisible());
    // Far past the fixed corner the rectangle does not flip. It stops at the minimum of 28 x 28,
    // so its corner is at 300 - 28 = 272 and 250 - 28 = 222.
    form->shp1MouseMove(QPoint(500, 500));
    QCOMPARE(form->Selection(), QRect(272, 222, 28, 28));
    form->shp1MouseUp();
    QVERIFY(form->ToolBar()->isVisible());
  }

  void resizingStaysOnTheScreenAndKeepsTheMinimum_data() {
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("expected");
    // The rectangle is (100, 100, 200, 150).
    QTest::newRow("left edge past the screen's left")
        << QPoint(101, 170) << QPoint(-50, 170) << QRect(0, 100, 300, 150);
    // The top stops at 0 while the bottom stays at 250, so the height becomes 250.
    QTest::newRow("top edge past the screen's top")
        << QPoint(200, 102) << QPoint(200, -40) << QRect(100, 0, 200, 250);
    // The left edge stays at 100, which leaves 800 - 100 = 700 for the width.
    QTest::newRow("right edge past the screen's right")
        << QPoint(298, 170) << QPoint(900, 170) << QRect(100, 100, 700, 150);
    // The dragged edge gives way, not the fixed one: the left stays at 100 and the width stops at
    // 28.
    QTest::newRow("right edge past the left edge")
        << QPoint(298, 170) << QPoint(10, 170) << QRect(100, 100, 28, 150);
    QTest::newRow("bottom-right corner past the screen")
        << QPoint(299, 249) << QPoint(1000, 1000) << QRect(100, 100, 700, 500);
    // Here the right edge at 300 and the top at 100 are fixed. Both dimensions shrink to 28, which
    // puts the left edge at 272.
    QTest::newRow("bottom-left corner crossed over")
        << QPoint(101, 249) << QPoint(400, 20) << QRect(272, 100, 28, 28);
  }
  void resizingStaysOnTheScreenAndKeepsTheMinimum() {
    QFETCH(QPoint, press);
    QFETCH(QPoint, to);
    QFETCH(QRect, expected);
    Select(*form, QPoint(100, 100), QPoint(300, 250));
    form->shp1MouseDown(press);
    form->shp1MouseMove(to);
    form->shp1MouseUp();
    QCOMPARE(form->Selection(), expected);
  }

  // The size is the same in all rows: a move is limited by position and does not shrink the
  // rectangle. The left edge can reach 800 - 200 = 600 and the top 600 - 150 = 450.
  void movingStopsAtTheScreensEdges_data() {
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("expected");
    // Pressed at (150, 130) inside the rectangle (100, 100, 200, 150).
    QTest::newRow("inside") << QPoint(250, 230) << QRect(200, 200, 200, 150);
    QTest::newRow("past the right edge") << QPoint(2000, 130) << QRect(600, 100, 200, 150);
    QTest::newRow("past the bottom edge") << QPoint(150, 900) << QRect(100, 450, 200, 150);
    QTest::newRow("past the top-left corner") << QPoint(-300, -300) << QRect(0, 0, 200, 150);
  }
  void movingStopsAtTheScreensEdges() {
    QFETCH(QPoint, to);
    QFETCH(QRect, expected);
    Select(*form, QPoint(100, 100), QPoint(300, 250));
    // This point is (50, 30) inside the rectangle, beyond the margin of the handles, so the drag
    // moves instead of resizing.
    form->shp1MouseDown(QPoint(150, 130));
    QVERIFY(!form->ToolBar()->isVisible());
    form->shp1MouseMove(to);
    QCOMPARE(form->Selection(), expected);
    form->shp1MouseUp();
    QVERIFY(form->ToolBar()->isVisible());
  }

  // For a right edge at 300 the bar's left is 300 - 2 - 132 = 166. Its place is tried in order: 5
  // below the selection, 5 above it, then 5 below the selection's top, inside it.
  void toolBarPlacement_data() {
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QPoint>("toolBar");
    // Right edge 2 pixels inside the rectangle's right edge (x = right - 2 - 132).
    QTest::newRow("room below: 5 below") << QRect(100, 100, 200, 150) << QPoint(166, 255);
    // The selection ends at 565, and 565 + 35 = 600 just fits, so the bar goes to 565 + 5 = 570.
    QTest::newRow("bottom + 35 exactly the screen: still below")
        << QRect(100, 400, 200, 165) << QPoint(166, 570);
    // One pixel more: 566 + 35 = 601 exceeds the screen, so the bar goes above, at 400 - 35 = 365.
    QTest::newRow("too little room below: 5 above") << QRect(100, 400, 200, 166) << QPoint(166, 365);
    // The bottom is 586, too low for a bar below, and above it would start at 20 - 35 = -15. It
    // goes inside, at 20 + 5 = 25.
    QTest::newRow("nearly the screen's height: inside the top")
        << QRect(100, 20, 200, 566) << QPoint(166, 25);
    QTest::newRow("the whole screen") << QRect(0, 0, kW, kH) << QPoint(kW - 134, 5);
  }
  void toolBarPlacement() {
    QFETCH(QRect, selection);
    QFETCH(QPoint, toolBar);
    // The end point is built from width and height because QRect::bottomRight() lies one pixel
    // short of it.
    Select(*form, selection.topLeft(), selection.topLeft() + QPoint(selection.width(), selection.height()));
    QCOMPARE(form->Selection(), selection);
    QVERIFY(form->ToolBar()->isVisible());
    QCOMPARE(form->ToolBar()->pos(), toolBar);
  }

  void aClickWithoutDragShowsNoToolBar() {
    Select(*form, QPoint(100, 100), QPoint(100, 100));
    QCOMPARE(form->Selection().size(), QSize(0, 0));
    QVERIFY(!form->ToolBar()->isVisible());
    // A drag of 200 x 0 counts as empty too: one zero dimension is enough to keep the tool bar
    // away.
    Select(*form, QPoint(100, 100), QPoint(300, 100));
    QVERIFY(!form->ToolBar()->isVisible());
  }

  void escapeAndCancelReportNoSend_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("cancel button") << false;
    QTest::newRow("escape key") << true;
  }
  void escapeAndCancelReportNoSend() {
    QFETCH(bool, escape);
    Select(*form, QPoint(100, 100), QPoint(300, 250));
    if (escape) {
      QTest::keyClick(form.data(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(form->CancelButton(), Qt::LeftButton);
    }
    // The outcome is reported before the key or click call returns. The deletion comes later, so
    // it is polled for below.
    QVERIFY(outcome.called);
    QVERIFY(!outcome.sent);
    QTRY_VERIFY(form.isNull());
  }

  void sendWritesTheRectangleAsJpeg() {
    velquor::test::LogCapture log;
    // The selection runs from x = 350 to 450, across the colour border at 400, so a capture
    // shifted sideways would show.
    Select(*form, QPoint(350, 100), QPoint(450, 160));
    QTest::mouseClick(form->SendButton(), Qt::LeftButton);
    QVERIFY(outcome.called);
    QVERIFY(outcome.sent);
    const QString file = QString::fromStdString(outcome.file);
    // The capture goes into the program's private folder, readable by the operator only.
    const QString folder = QString::fromStdString(velquor::PrivateTempDirectory());
    QVERIFY2(folder.startsWith(QString::fromStdString(home->Root()) + "/velquor-"), qPrintable(folder));
    // The folder string already ends in a slash, so the name is appended directly.
    QVERIFY2(file.startsWith(folder + "vq_"), qPrintable(file));
    // Qt reports the owner's rights as both Owner and User. Equality also rules out access for
    // group and others.
    QCOMPARE(QFile::permissions(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser);
    QVERIFY(file.endsWith(".jpeg"));
    // "vq_" + day, hour, minute, second, milliseconds (11 digits) + a number of 1 to 655358.
    const QString middle = file.mid(folder.size() + 3, file.size() - folder.size() - 3 - 5);
    // 11 digits of time and 1 to 6 digits of number make 12 to 17. The 3 and 5 cut off above are
    // the lengths of "vq_" and ".jpeg".
    QVERIFY2(middle.size() >= 12 && middle.size() <= 17, qPrintable(middle));
    bool digits = false;
    middle.toULongLong(&digits);
    QVERIFY(digits);
    QImageReader reader(file);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage saved = reader.read();
    QCOMPARE(saved.size(), QSize(100, 60));
    // The picture is the desktop's: red left of x = 400, blue right of it.
    QVERIFY(qRed(saved.pixel(10, 30)) > 200 && qBlue(saved.pixel(10, 30)) < 60);
    // Ranges instead of exact colours, since JPEG is lossy. Columns 10 and 90 are desktop x = 360
    // and 440, well away from the blurred border at 400.
    QVERIFY(qBlue(saved.pixel(90, 30)) > 200 && qRed(saved.pixel(90, 30)) < 60);
    QTRY_VERIFY(form.isNull());
  }

  // The send is still reported, with no file: the chat then says the capture could not be kept.
  void withoutAPrivateFolderNothingIsWritten() {
    home->SetEnv("TMPDIR", (home->Root() + "/missing/folder").c_str());
    Select(*form, QPoint(100, 100), QPoint(300, 250));
    form->btnOkClick();
    QVERIFY(outcome.called);
    QVERIFY(outcome.sent);
    QCOMPARE(outcome.file, std::string());
  }

  // A screen of 800 x 600 logical pixels shown at 1600 x 1200 device pixels.
  void aScaledScreenIsSavedAtItsLogicalSize() {
    // init() has opened a form at scale 1; it goes first, and the new grabber is set before the
    // next form is made.
    delete form.data();
    UseSyntheticDesktop(2);
    velquor::test::LogCapture log;
    form = OpenForm(outcome);
    QVERIFY(log.Contains("TScreenSnapForm", "Screen->Width=800,Screen->Height=600,WinSetting:1600x1200"));
    // The 1600 x 1200 picture is reduced to logical size on opening, so selection points apply to
    // it unchanged.
    QCOMPARE(form->FrozenPicture().size(), QSize(kW, kH));
    Select(*form, QPoint(300, 100), QPoint(500, 250));
    form->btnOkClick();
    const QImage saved(QString::fromStdString(outcome.file));
    QCOMPARE(saved.size(), QSize(200, 150));
    // Column 20 is desktop x = 320, left of the border, and column 180 is x = 480, right of it.
    QVERIFY(qRed(saved.pixel(20, 20)) > 200);
    QVERIFY(qBlue(saved.pixel(180, 20)) > 200);
  }

  // Without a synthetic desktop the picture is the real screens', as large as the desktop.
  void theRealDesktopIsCapturedWhole() {
    delete form.data();
    TScreenSnapForm::SetScreenGrabber(nullptr);
    velquor::test::LogCapture log;
    form = OpenForm(outcome);
    QRect desktop;
    // The desktop is the rectangle around all screens. Starting from a null QRect is fine, as
    // united() then returns the other one.
    for (QScreen* screen : QGuiApplication::screens()) desktop = desktop.united(screen->geometry());
    QCOMPARE(form->ScreenSize(), desktop.size());
    QCOMPARE(form->FrozenPicture().size(), desktop.size());
    const std::string size =
        std::to_string(desktop.width()) + ",Screen->Height=" + std::to_string(desktop.height());
    QVERIFY(log.Contains("TScreenSnapForm", "Screen->Width=" + size));
  }
};

QTEST_MAIN(ScreenSnapFormTest)
#include "screen_snap_form_test.moc"

// How the console reads on a Linux desktop: Qt's own texts in Chinese, the design's fonts mapped to the
// installed Chinese family, sizes that cut no caption or cell, and icons drawn for a screen scaled by two.
#include <QFileDialog>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "console_dialogs.h"
#include "platform/cjk_font.h"
#include "session/client.h"
#include "support/sim_process.h"
#include "support/sim_session.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/app/ui_look.h"
#include "ui/console/console_status_bar.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_detail_pane.h"
#include "ui/console/visitor_list_model.h"
#include "ui/console/visitor_list_view.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

// True when no two visible panels of the status bar share a pixel column and every panel shows all its text.
QString StatusPanelFault(const TCustomerForm& form) {
  int right = -1;
  for (int i = 0; i < 6; ++i) {
    QLabel* panel = form.StatusBar()->Panel(i);
    if (!panel->isVisible()) continue;
    const QRect box = panel->geometry();
    if (box.left() <= right)
      return QStringLiteral("panel %1 starts at %2, inside the one before").arg(i).arg(box.left());
    const int needed = panel->fontMetrics().horizontalAdvance(panel->text());
    if (panel->contentsRect().width() < needed)
      return QStringLiteral("panel %1 is %2 px for %3 px of text")
          .arg(i)
          .arg(panel->contentsRect().width())
          .arg(needed);
    right = box.right();
  }
  if (right > form.StatusBar()->width()) return QStringLiteral("the panels run past the status bar");
  return QString();
}

}  // namespace

class ConsoleLookTest : public QObject {
  Q_OBJECT
 private slots:
  // One simulator plays the service for every case: stopped while a console's poll is open, it takes
  // seconds to go.
  void initTestCase() {
    InstallQtTranslations();
    InstallDesignFonts();
    sim = std::make_unique<test::SimProcess>(VELQUOR_SIM_PATH, std::vector<std::string>{});
  }

  void cleanupTestCase() { sim.reset(); }

  // Each case has a session of its own logged in there, over the network the settings describe, and a
  // console of its own.
  void init() {
    home.ResetSettings();
    invoker = std::make_unique<QtMainThreadInvoker>();
    client = std::make_unique<Client>(Client::MakeNet(*invoker));
    QVERIFY(test::LogInAsDemo(*client, sim->BaseUrl(), test::QtWait));
    form = std::make_unique<TCustomerForm>(*client, *invoker, true);
    form->SetForegroundProbe([] { return true; });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }

  // As the console ends a session at exit.
  void cleanup() {
    form.reset();
    if (client) client->StopKeepalive();
    invoker->Shutdown();
    client.reset();
    invoker.reset();
  }

  void QtOwnTextsAreChinese() {
    auto box = MakeMessageBox(nullptr, QMessageBox::Question, QString::fromUtf8("提醒"),
                              QString::fromUtf8("确认要结束对话吗？"), QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box->button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
    QCOMPARE(box->button(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));

    QFileDialog dialog(nullptr);
    // A native dialog would bring the desktop's own labels; Qt's widget dialog shows what the
    // installed translations supply.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QCOMPARE(dialog.labelText(QFileDialog::Accept), QString::fromUtf8("打开(&O)"));
    QCOMPARE(dialog.labelText(QFileDialog::Reject), QString::fromUtf8("取消"));
    QVERIFY2(dialog.labelText(QFileDialog::FileName).contains(QString::fromUtf8("文件名")),
             qPrintable(dialog.labelText(QFileDialog::FileName)));
  }

  void MessageBoxesAreWideEnoughForTheirCaption() {
    // The caption is much longer than the four-character message, so a box sized by its message
    // alone would come out too narrow.
    const QString caption = QString::fromUtf8("VelQuor在线客服升级提示!");
    auto box = MakeMessageBox(nullptr, QMessageBox::Warning, caption, QString::fromUtf8("升级失败"),
                              QMessageBox::Ok);
    // The box settles its size when it is shown, so the width is read only after it is exposed.
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QVERIFY2(
        box->width() >= CaptionFitWidth(box.get(), caption),
        qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(CaptionFitWidth(box.get(), caption))));
    box->close();
  }

  void DesignFontsResolveToTheInstalledChineseFamily() {
    const QString family = QString::fromStdString(CjkSansFamily());
    // What this machine has (fonts-wqy-zenhei); a fallback name would mean fontconfig was not asked.
    QVERIFY2(family.startsWith(QStringLiteral("WenQuanYi")), qPrintable(family));
    for (const char* design : {"新宋体", "微软雅黑"})
      QCOMPARE(QFontInfo(DesignFont(design, 15)).family(), family);
    QCOMPARE(QFontInfo(form->font()).family(), family);
    QCOMPARE(QFontInfo(form->StatusBar()->font()).family(), family);
    QCOMPARE(QFontInfo(form->VisitorList()->View()->header()->font()).family(), family);
    // A window that names the design's font itself gets the same family.
    QCOMPARE(QFontInfo(QFont(QString::fromUtf8("新宋体"))).family(), family);
    QVERIFY(PageFontFamily().find(family.toStdString()) == 1);
    QVERIFY(PageFontFamily().ends_with(",sans-serif"));
  }

  void IconsHaveTheirOwnPictureForADoubledScreen() {
    for (int i = 0; i < kVisitorIconCount; ++i) {
      const QIcon& icon = VisitorIcons()[static_cast<size_t>(i)];
      QVERIFY2(icon.availableSizes().contains(QSize(32, 32)), qPrintable(QString::number(i)));
      // 16 logical pixels at a ratio of 2.0 make 32 device pixels, and QPixmap::size() counts
      // device pixels. QIcon does not enlarge a picture beyond the sizes it has, so an icon with
      // only a 16-pixel picture would fail here.
      const QPixmap doubled = icon.pixmap(QSize(16, 16), 2.0);
      QCOMPARE(doubled.devicePixelRatio(), 2.0);
      QCOMPARE(doubled.size(), QSize(32, 32));
    }
    QVERIFY(form->windowIcon().availableSizes().contains(QSize(32, 32)));
  }

  void DefaultSizeShowsRowsTabsAndCellsWhole() {
    form->showNormal();
    form->resize(1048, 725);
    QTest::qWait(50);
    QTreeView* view = form->VisitorList()->View();
    // The widest address and a three-character guest name, as the service announces the visitor.
    sim->Control("visitors",
                 {{"vid", "look-1"}, {"site", "demo"}, {"ip", "222.222.222.222"}, {"guestname", "王先生"}});
    QModelIndex row;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          for (int r = 0; r < view->model()->rowCount() && !row.isValid(); ++r)
            if (form->VisitorList()->VisibleVisitorAt(r)->vid == "look-1") row = view->model()->index(r, 0);
          return row.isValid();
        }(),
        15000);
    QCOMPARE(form->VisitorList()->VisibleVisitorAt(row.row())->ip, std::string("222.222.222.222"));
    QCOMPARE(form->VisitorList()->VisibleVisitorAt(row.row())->guestname, std::string("王先生"));

    // More rows than the dozen of the designed 275-pixel pane.
    const int rowHeight = view->visualRect(row).height();
    QVERIFY2(
        rowHeight > 0 && view->viewport()->height() / rowHeight >= 15,
        qPrintable(QStringLiteral("%1 px for rows of %2 px").arg(view->viewport()->height()).arg(rowHeight)));

    // Every tab of the detail pane, 页面 last, without the bar's scroll arrows.
    QTabBar* tabs = form->Details()->Tabs();
    QVERIFY2(tabs->tabRect(tabs->count() - 1).right() < tabs->width(),
             qPrintable(
                 QStringLiteral("%1 > %2").arg(tabs->tabRect(tabs->count() - 1).right()).arg(tabs->width())));

    // A full IPv4 address and a three-character guest name fit their columns.
    for (int column : {int(ColIp), int(ColGuest)}) {
      const QModelIndex cell = row.siblingAtColumn(column);
      QStyleOptionViewItem option;
      option.initFrom(view->viewport());
      option.font = view->font();
      option.decorationSize = view->iconSize();
      option.features |= QStyleOptionViewItem::HasDisplay;
      const int needed = view->itemDelegate()->sizeHint(option, cell).width();
      QVERIFY2(view->header()->sectionSize(column) >= needed,
               qPrintable(QStringLiteral("column %1: %2 < %3")
                              .arg(column)
                              .arg(view->header()->sectionSize(column))
                              .arg(needed)));
    }
  }

  void ListGrowsWithTheWindow() {
    form->showNormal();
    form->resize(1048, 725);
    QTest::qWait(50);
    const int before = form->VisitorList()->View()->height();
    form->resize(1048, 1025);
    QTRY_VERIFY(form->height() > 900);
    QTest::qWait(50);
    QVERIFY2(form->VisitorList()->View()->height() >= before + 100,
             qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(form->VisitorList()->View()->height())));
    form->resize(1048, 725);
  }

  void StatusPanelsNeverOverlap() {
    form->showNormal();
    // The minimum size is the tightest case, where panels are most likely to collide or cut their
    // text.
    for (QSize size : {QSize(1048, 725), form->minimumSize()}) {
      form->resize(size);
      QTest::qWait(50);
      QVERIFY2(StatusPanelFault(*form).isEmpty(), qPrintable(StatusPanelFault(*form)));
    }
    form->resize(1048, 725);
  }

  void SmallDialogsFitTheirCaptions() {
    TGuestNameForm* guest = test::GuestDialog(*form);
    QVERIFY(guest->width() >= CaptionFitWidth(guest, guest->windowTitle()));
    QVERIFY(guest->height() >= guest->edtName->sizeHint().height());

    TTransferForm* transfer = test::TransferDialog(*form);
    // The title is changed before measuring, so the width is checked against the caption now shown
    // and not the one the dialog was built with.
    transfer->OnTitleChange(QString::fromUtf8("转接对话"));
    QCOMPARE(transfer->windowTitle(), QString::fromUtf8("转接对话"));
    QVERIFY(transfer->width() >= CaptionFitWidth(transfer, transfer->windowTitle()));
  }

 private:
  test::UiTempHome home;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<QtMainThreadInvoker> invoker;
  std::unique_ptr<Client> client;
  std::unique_ptr<TCustomerForm> form;
};

QTEST_MAIN(ConsoleLookTest)
#include "console_look_test.moc"

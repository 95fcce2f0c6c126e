// The quick-reply windows inside the console window, logged in to velquor-sim: the first download fills
// both windows, the refresh button and an upload from the editor reload both.
#include <QTest>
#include <memory>

#include "app/app_config.h"
#include "session/client.h"
#include "support/sim_session.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/console/customer_form.h"
#include "ui/console/quick_reply_dock.h"
#include "ui/quickreply/faq_edit_form.h"
#include "ui/quickreply/faq_form.h"
#include "ui/quickreply/quick_reply_windows.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

class DownloadCounter : public ClientObserver {
 public:
  void OnFAQDownloaded(const FAQDownloadedEvent&) override { ++downloads; }
  int downloads = 0;
};

// Walks the tree depth first, parents before children, and keeps only column 0. Nesting is lost: A
// with child B gives the same list as A and B side by side.
QStringList Captions(QTreeWidget* tree) {
  QStringList out;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) out << (*it)->text(0);
  return out;
}

}  // namespace

class FAQSimTest : public QObject {
  Q_OBJECT

  test::UiTempHome home;
  test::RecordingMessageBoxes boxes;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<QtMainThreadInvoker> invoker;
  std::unique_ptr<test::SimSession> session;
  Client* client = nullptr;
  DownloadCounter watcher;
  std::unique_ptr<TCustomerForm> form;

  TFAQForm* Docked() { return qobject_cast<TFAQForm*>(form->QuickReplies()->Docked()->Widget()); }
  TFAQForm* Floating() { return qobject_cast<TFAQForm*>(form->QuickReplies()->Floating()->Widget()); }
  // The download the login starts has reached both windows.
  bool FirstDownloadShown() {
    return QTest::qWaitFor(
        [&] {
          return watcher.downloads > 0 && Docked() && Floating() &&
                 Docked()->tvFAQ->topLevelItemCount() > 0 && Floating()->tvFAQ->topLevelItemCount() > 0;
        },
        15000);
  }
  // The window first, then the session it observes, then the invoker the session's workers hand over to.
  void CloseConsole() {
    form.reset();
    if (client) client->UnregisterWindow(&watcher);
    session.reset();
    invoker.reset();
    client = nullptr;
  }

 private slots:
  void initTestCase() {
    sim = std::make_unique<test::SimProcess>(VELQUOR_SIM_PATH, std::vector<std::string>{});
  }

  // Each case logs in again and opens a console of its own, whose windows start empty.
  void init() {
    CloseConsole();
    sim->ClearLeftovers();
    watcher.downloads = 0;
    invoker = std::make_unique<QtMainThreadInvoker>();
    session = std::make_unique<test::SimSession>(*sim, *invoker, test::QtWait, std::nullopt);
    client = session->client.get();
    client->RegisterWindow(&watcher);
    QVERIFY(session->LogIn());
    QVERIFY(client->CurrentUser().isAdmin);

    InstallQuickReplyWindows(*client);
    form = std::make_unique<TCustomerForm>(*client, *invoker, true);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }

  void cleanup() { CloseConsole(); }
  void cleanupTestCase() {
    CloseConsole();
    sim.reset();
  }

  void DownloadFillsBothWindows() {
    QVERIFY(Docked() != nullptr && Floating() != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(Docked()->tvFAQ->topLevelItemCount() > 0, 15000);
    QCOMPARE(Captions(Floating()->tvFAQ), Captions(Docked()->tvFAQ));
    QVERIFY(!client->CurrentUser().faqLocalPath.empty());
  }

  void RefreshReloadsBothWindows() {
    QVERIFY(FirstDownloadShown());
    int before = watcher.downloads;
    Docked()->tvFAQ->clear();
    Floating()->tvFAQ->clear();
    Docked()->btnRefreshClick();
    QVERIFY(!Docked()->btnRefresh->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(watcher.downloads > before, 15000);
    QVERIFY(Docked()->btnRefresh->isEnabled());
    QVERIFY(Docked()->tvFAQ->topLevelItemCount() > 0);
    QCOMPARE(Captions(Floating()->tvFAQ), Captions(Docked()->tvFAQ));
  }

  void UploadFromTheEditorReloadsBothWindows() {
    QVERIFY(FirstDownloadShown());
    TFAQForm* docked = Docked();
    docked->btnEditClick();
    TFAQEditForm* editor = docked->Editor();
    QVERIFY(editor->isVisible());
    editor->tvFAQ->setCurrentItem(editor->tvFAQ->topLevelItem(0));
    editor->btnAddItemClick();
    editor->edtName->setText(QString::fromUtf8("新的\"回复\""));
    editor->mmoContent->setPlainText(QString::fromUtf8("<b>欢迎</b> & 再见"));
    editor->SaveFAQ();
    QVERIFY(editor->IsSaving());
    QTRY_VERIFY_WITH_TIMEOUT(!editor->IsSaving(), 15000);
    for (TFAQForm* window : {Docked(), Floating()}) {
      QTRY_VERIFY_WITH_TIMEOUT(Captions(window->tvFAQ).contains(QString::fromUtf8("新的\"回复\"")), 15000);
      auto found =
          window->tvFAQ->findItems(QString::fromUtf8("新的\"回复\""), Qt::MatchExactly | Qt::MatchRecursive);
      QCOMPARE(faq_item::Content(found.first()), std::string("<b>欢迎</b> & 再见"));
    }
    // The editor was reloaded from the new file as well.
    QVERIFY(Captions(editor->tvFAQ).contains(QString::fromUtf8("新的\"回复\"")));
    editor->close();
  }
};

QTEST_MAIN(FAQSimTest)
#include "faq_sim_test.moc"

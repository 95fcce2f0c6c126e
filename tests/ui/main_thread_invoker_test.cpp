// The blocking queued call from a worker to the Qt main thread, and its release at shutdown.
#include <QCoreApplication>
#include <QtTest>
#include <atomic>
#include <thread>

#include "ui/app/qt_main_thread_invoker.h"

using namespace velquor;

class MainThreadInvokerTest : public QObject {
  Q_OBJECT

 private slots:
  void RunsOnTheMainThreadAndWaits() {
    QtMainThreadInvoker invoker;
    std::atomic<bool> done{false}, result{false};
    Qt::HANDLE ranOn = nullptr;
    std::thread worker([&] {
      result = invoker.RunAndWait([&] { ranOn = QThread::currentThreadId(); });
      done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    QVERIFY(result.load());
    QCOMPARE(ranOn, QThread::currentThreadId());
    // From the main thread itself it runs at once instead of waiting on its own loop.
    bool direct = false;
    QVERIFY(invoker.RunAndWait([&] { direct = true; }));
    QVERIFY(direct);
  }

  void ShutdownReleasesAWaitingCallWithoutRunningIt() {
    QtMainThreadInvoker invoker;
    std::atomic<bool> ran{false}, returned{false}, result{true};
    std::thread worker([&] {
      result = invoker.RunAndWait([&] { ran = true; });
      returned = true;
    });
    // The main loop does not run here, so the call can only wait.
    QThread::msleep(100);
    QVERIFY(!returned.load());
    invoker.Shutdown();
    worker.join();
    QVERIFY(!result.load());
    QCoreApplication::processEvents();
    QVERIFY(!ran.load());
    QVERIFY(!invoker.RunAndWait([&] { ran = true; }));
    QVERIFY(!ran.load());
  }
};

// A GUI application only because every ui test is started with -platform.
QTEST_MAIN(MainThreadInvokerTest)
#include "main_thread_invoker_test.moc"

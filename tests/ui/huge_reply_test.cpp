// The console window fed one hostile push reply: fields of megabytes and a frame of a hundred thousand items
// must be handled in bounded time on the main thread, and leave bounded fields in the model.
#include <QTest>
#include <ctime>
#include <memory>
#include <string>

#include "app/code_page.h"
#include "protocol/packet_parser.h"
#include "session/client.h"
#include "support/feed_client.h"
#include "support/packets.h"
#include "support/recording_session_net.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_model.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

class HugeReplyTest : public QObject {
  Q_OBJECT
 private slots:
  void HugeFieldsAndAHugeFrameAreHandledQuickly() {
    test::UiTempHome home;
    QtMainThreadInvoker invoker;
    Client client(std::make_unique<test::RecordingSessionNet>());
    client.SetUser(std::make_unique<User>("demo", "1001", "secret"));
    test::Feed(client,
               test::LoginAccepted{.sessionId = "sess", .site = "demo", .opid = "11", .oplogin = "1001"});
    TCustomerForm form(client, invoker, false);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Four arrivals whose page titles hold five million characters each, then a frame of 100,000 items.
    std::string body;
    const std::string title(5'000'000, 'T');
    for (int i = 0; i < 4; ++i) {
      body +=
          test::ReplyFrameOf(test::VisitorArrival{.vid = "huge" + std::to_string(i),
                                                  .ip = "10.0.0.1",
                                                  .region = "上海",
                                                  .pageTitle = title,
                                                  .pageUrl = "http://shop.example/" + std::string(100, 'p')});
    }
    // An arrival of 100,000 items (all but the first eleven unread), and departures naming 100,000 visitors.
    std::string many = test::JoinItems(test::VisitorArrival{.vid = "many",
                                                            .ip = "10.0.0.2",
                                                            .region = "上海",
                                                            .pageTitle = "首页",
                                                            .pageUrl = "http://shop.example/"}
                                           .Items());
    std::string departed;
    for (int i = 0; i < 100'000; ++i) {
      many += "\x06item" + std::to_string(i);
      departed += "gone" + std::to_string(i) + ",";
    }
    body += test::ReplyFrame(kVisitorAdd, many);
    body += test::ReplyFrameOf(test::VisitorsLeft{.vids = departed + "huge0", .time = "1700000100"});
    double parseStart = ThreadCpuSeconds();
    InPacketList packets = PacketParser(body);
    qInfo("parse: %.3f s", ThreadCpuSeconds() - parseStart);
    QCOMPARE(packets.size(), size_t(6));

    double start = ThreadCpuSeconds();
    client.ProcessPackets(packets);
    double handled = ThreadCpuSeconds();
    // Two ticks of the window's clock: the list's periodic repaint and whatever the callbacks scheduled.
    QTest::qWait(2500);
    double end = ThreadCpuSeconds();
    qInfo("handlers: %.3f s, window afterwards: %.3f s", handled - start, end - handled);

    QCOMPARE(client.Visitors().size(), size_t(5));
    for (int i = 0; i < 4; ++i) {
      const Visitor& v = *client.Visitors()[static_cast<size_t>(i)];
      QCOMPARE(v.pageTitle, title.substr(0, kMaxVisitorFieldBytes));
      QCOMPARE(v.state, i == 0 ? int(VisitorLeft) : int(VisitorBrowsing));
    }
    QVERIFY2(end - start < 1.0, qPrintable(QString("main thread busy for %1 s").arg(end - start)));
    invoker.Shutdown();
  }
};

QTEST_MAIN(HugeReplyTest)
#include "huge_reply_test.moc"

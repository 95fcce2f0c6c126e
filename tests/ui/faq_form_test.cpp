// The quick-reply window and its editor driven through their slots with a recording network facade, and
// the paste into another X client: the test runs itself a second time as that client (a line edit that
// reports what Enter submitted).
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/code_page.h"
#include "platform/external_window_tracker.h"
#include "session/faq_store.h"
#include "support/feed_client.h"
#include "support/log_capture.h"
#include "support/recording_session_net.h"
#include "ui/quickreply/faq_edit_form.h"
#include "ui/quickreply/faq_form.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

// The markup inside 价格 is escaped, so its content reads back as literal <b> tags, and &nbsp;
// resolves to U+00A0 only through the entity declared in the DOCTYPE. 空 is an empty category
// nested in 售前. The literal is UTF-8 although it declares gb2312: tests that load it from disk
// convert it first, while the editor takes the text as it stands.
const char* const kFaqXml =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><!DOCTYPE content [<!ENTITY nbsp \"&#160;\">]><root>"
    "<c n=\"售前\"><i n=\"问候\">您好，请问有什么可以帮您？</i><i n=\"价格\">价格&lt;b&gt;优惠&lt;/b&gt;</i>"
    "<c n=\"空\"></c></c><i n=\"再见\">再见&nbsp;！</i><c n=\"售后\"><i n=\"退货\">七天无理由</i></c></root>";

// Captions of the tree in order, children in brackets.
QString Shape(const QTreeWidgetItem* parent) {
  // Recurses depth first. Categories, and nodes whose kind is negative, get brackets even when
  // they have no children, so an empty category reads 空[] and can't be mistaken for a reply.
  QStringList parts;
  for (int i = 0; i < parent->childCount(); ++i) {
    const QTreeWidgetItem* child = parent->child(i);
    QString part = child->text(0);
    if (faq_item::IsCategory(child) || faq_item::Kind(child) < 0) part += "[" + Shape(child) + "]";
    parts << part;
  }
  return parts.join(",");
}
// Starts at the invisible root, so every top-level item is listed. In the editor that is the
// single node 快捷回复, which is why its shapes carry one more outer pair of brackets than the
// window's.
QString Shape(QTreeWidget* tree) {
  return Shape(tree->invisibleRootItem());
}

// With duplicate captions the first match in tree order wins, parents before their children.
// Returns null when nothing matches, which the deletion checks rely on.
QTreeWidgetItem* Find(QTreeWidget* tree, const QString& caption) {
  auto found = tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

// Binary mode keeps the bytes as written, for exact comparison. A file that can't be opened gives
// an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The other X client: a line edit that prints what Enter submitted.
int RunPasteTarget(int argc, char** argv) {
  // Talks to the parent test over stdout: one READY line with the window id, then one ENTER: line
  // for each submitted text.
  QApplication app(argc, argv);
  QLineEdit edit;
  edit.setWindowTitle(QString::fromUtf8("聊天窗口 PasteTarget"));
  edit.resize(400, 40);
  QObject::connect(&edit, &QLineEdit::returnPressed, [&edit] {
    std::printf("ENTER:%s\n", edit.text().toUtf8().constData());
    // Stdout is a pipe here and would be block-buffered, so without the flush the parent would
    // wait for a line still held in this process.
    std::fflush(stdout);
    // Empties the line so that the next paste is reported alone and not appended to the previous
    // reply.
    edit.clear();
  });
  edit.show();
  // Asking for winId makes sure a native window exists. The parent uses this number to activate
  // and recognise the window.
  std::printf("READY %llu\n", static_cast<unsigned long long>(edit.winId()));
  std::fflush(stdout);
  return app.exec();
}

}  // namespace

class FAQFormTest : public QObject {
  Q_OBJECT

  test::UiTempHome home;
  test::RecordingMessageBoxes boxes;
  // Not owned: it points into the object that client holds, so it is null until initTestCase has
  // run and valid only as long as client lives.
  test::RecordingSessionNet* net = nullptr;
  std::unique_ptr<Client> client;
  std::string faqPath;

  template <class T>
  int SentCount() {
    int n = 0;
    for (const auto& p : net->sent)
      if (dynamic_cast<T*>(p.get()) != nullptr) ++n;
    return n;
  }
  // The service's reply to this operator's login, which says whether the operator may edit the replies.
  void LogIn(bool admin) {
    test::Feed(*client,
               test::LoginAccepted{
                   .sessionId = "sess", .site = "demo", .opid = "11", .oplogin = "1001", .isAdmin = admin});
  }

 private slots:
  void initTestCase() {
    auto recording = std::make_unique<test::RecordingSessionNet>();
    // The raw pointer has to be taken before the move, which leaves the local unique_ptr null.
    net = recording.get();
    client = std::make_unique<Client>(std::move(recording));
    client->SetUser(std::make_unique<User>("demo", "1001", "pw"));
    faqPath = home.Root() + "/1001_faq.xml";
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before any test reads it.
    std::ofstream(faqPath, std::ios::binary) << Utf8ToGb18030(kFaqXml);
  }

  void WindowShowsTheTreeAndSendsOnDoubleClick() {
    TFAQForm docked(*client, false);
    std::vector<std::pair<bool, std::string>> inserted;
    docked.SetInsertQuickReply(
        [&](bool send, const std::string& text) { inserted.emplace_back(send, text); });
    docked.ReloadFAQ(faqPath);
    // The window shows the file's nodes directly at the top level, and after loading the first of
    // them is current. As that is a category, the memo shows a text mentioning Ctrl instead of a
    // reply.
    QCOMPARE(Shape(docked.tvFAQ), QString::fromUtf8("售前[问候,价格,空[]],再见,售后[退货]"));
    QCOMPARE(docked.tvFAQ->currentItem()->text(0), QString::fromUtf8("售前"));
    QVERIFY(docked.memoMessage->toPlainText().contains(QString::fromUtf8("Ctrl")));

    // A category only opens by the click; a double-click on it sends nothing.
    docked.show();
    // The click positions below come from visualItemRect, which needs a window that is laid out
    // and on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&docked));
    QTreeWidgetItem* sales = Find(docked.tvFAQ, QString::fromUtf8("售前"));
    QRect rect = docked.tvFAQ->visualItemRect(sales);
    QTest::mouseClick(docked.tvFAQ->viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY(sales->isExpanded());
    QTest::mouseDClick(docked.tvFAQ->viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY(inserted.empty());

    QTreeWidgetItem* price = Find(docked.tvFAQ, QString::fromUtf8("价格"));
    docked.tvFAQ->setCurrentItem(price);
    QCOMPARE(docked.memoMessage->toPlainText(), QString::fromUtf8("价格<b>优惠</b>"));
    // The callback's flag says whether to send at once. Three double-clicks, before, during and
    // after a held Ctrl, must give true, false, true; the last one shows that releasing the key is
    // noticed.
    docked.tvFAQDblClick();
    QTest::keyPress(docked.tvFAQ, Qt::Key_Control, Qt::ControlModifier);
    docked.tvFAQDblClick();
    QTest::keyRelease(docked.tvFAQ, Qt::Key_Control, Qt::NoModifier);
    docked.tvFAQDblClick();
    QCOMPARE(inserted.size(), size_t(3));
    QCOMPARE(inserted[0], std::make_pair(true, std::string("价格<b>优惠</b>")));
    QCOMPARE(inserted[1].first, false);
    QCOMPARE(inserted[2].first, true);

    docked.btnFullCollapseClick();
    QVERIFY(!sales->isExpanded());
    docked.btnFullExpandClick();
    // 空 sits inside 售前, so its parent being open shows that the expansion reached the category
    // collapsed just before.
    QVERIFY(Find(docked.tvFAQ, QString::fromUtf8("空"))->parent()->isExpanded());

    // Hiding the docked window asks for the floating one.
    std::vector<bool> dockCalls;
    // The callback receives the state wanted next: the docked window passes false, and the
    // floating one in the paste test below passes true.
    docked.SetQuickReplyDocked([&](bool d) { dockCalls.push_back(d); });
    docked.btnChangeWinClick();
    QCOMPARE(dockCalls, std::vector<bool>{false});
  }

  void MalformedFileKeepsPartialTreeAndLogs() {
    std::string bad = home.Root() + "/bad.xml";
    // Category b is never closed, so parsing fails at </root>. What was read before that point, a
    // and b with its reply c, has to stay in the tree.
    std::ofstream(bad, std::ios::binary) << "<root><i n=\"a\">1</i><c n=\"b\"><i n=\"c\">2</c></root>";
    test::LogCapture log;
    TFAQForm form(*client, false);
    form.ReloadFAQ(bad);
    QCOMPARE(Shape(form.tvFAQ), QString("a,b[c]"));
    QVERIFY(log.Contains("Form", "[TFAQForm::ReloadFAQ]e="));
    // A missing file must also clear what the previous load left behind, not merely add nothing.
    form.ReloadFAQ(home.Root() + "/missing.xml");
    QCOMPARE(form.tvFAQ->topLevelItemCount(), 0);
  }

  void RefreshLocksTheButtonAndEditorNeedsTheRight() {
    TFAQForm form(*client, false);
    form.ReloadFAQ(faqPath);
    int before = SentCount<OutFAQRefreshPacket>();
    form.btnRefreshClick();
    QCOMPARE(SentCount<OutFAQRefreshPacket>(), before + 1);
    QVERIFY(!form.btnRefresh->isEnabled());
    QCOMPARE(form.tmrBtnRefresh->interval(), 30000);
    QVERIFY(form.tmrBtnRefresh->isActive());
    form.ReloadFAQ(faqPath);
    QVERIFY(form.btnRefresh->isEnabled());

    LogIn(false);
    form.btnEditClick();
    QCOMPARE(boxes.LastText(), QString::fromUtf8("您没有此权限！"));
    QVERIFY(!form.Editor()->isVisible());
    LogIn(true);
    form.btnEditClick();
    QVERIFY(form.Editor()->isVisible());
    QCOMPARE(Shape(form.Editor()->tvFAQ),
             QString::fromUtf8("快捷回复[售前[问候,价格,空[]],再见,售后[退货]]"));
    // A later reload of the window reloads the editor too.
    std::string other = home.Root() + "/other.xml";
    std::ofstream(other, std::ios::binary) << Utf8ToGb18030("<r><i n=\"新\">x</i></r>");
    form.ReloadFAQ(other);
    QCOMPARE(Shape(form.Editor()->tvFAQ), QString::fromUtf8("快捷回复[新]"));
    form.close();
    QVERIFY(!form.Editor()->isVisible());
  }

  void EditorOpensOverItsOwnerInsideTheScreen() {
    const bool wasAdmin = client->CurrentUser().isAdmin;
    LogIn(true);
    // The docked window: a narrow pane at the bottom left of the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TFAQForm docked(*client, false);
    docked.setGeometry(area.left() + 10, area.bottom() - 220, 240, 180);
    docked.show();
    QVERIFY(QTest::qWaitForWindowExposed(&docked));
    docked.ReloadFAQ(faqPath);
    docked.btnEditClick();
    TFAQEditForm* editor = docked.Editor();
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    QTest::qWait(200);
    const QRect frame = editor->frameGeometry();
    QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4 outside %5x%6")
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())
                                                  .arg(area.width())
                                                  .arg(area.height())));
    // Over its owner, only pushed as far as the screen's edge demands.
    QVERIFY(frame.contains(docked.frameGeometry().center()));
    editor->close();
    LogIn(wasAdmin);
  }

  void EditorKeepsOpenFoldersAndSelectionWhenReloaded() {
    TFAQEditForm editor(*client, nullptr);
    // Unlike the window's ReloadFAQ, which takes a path, the editor's takes the XML text itself.
    editor.ReloadFAQ(kFaqXml);
    QTreeWidget* tree = editor.tvFAQ;
    Find(tree, QString::fromUtf8("售前"))->setExpanded(true);
    Find(tree, QString::fromUtf8("售后"))->setExpanded(false);
    // Sets up one open folder, one closed folder and a selected reply, so that a reload which
    // simply opened or closed everything would be caught. Items are looked up again by caption
    // after each reload, never kept as pointers.
    tree->setCurrentItem(Find(tree, QString::fromUtf8("价格")));
    // What 保存 brings back: the same file, or one where the selected reply is gone.
    editor.ReloadFAQ(kFaqXml);
    QCOMPARE(tree->currentItem()->text(0), QString::fromUtf8("价格"));
    QCOMPARE(editor.edtName->text(), QString::fromUtf8("价格"));
    QVERIFY(Find(tree, QString::fromUtf8("售前"))->isExpanded());
    QVERIFY(!Find(tree, QString::fromUtf8("售后"))->isExpanded());
    // 价格 is gone from this text, so the selection falls back to the root, while 售前 stays open
    // although its contents have changed.
    editor.ReloadFAQ("<root><c n=\"售前\"><i n=\"问候\">x</i></c></root>");
    QCOMPARE(tree->currentItem()->text(0), QString::fromUtf8("快捷回复"));
    QVERIFY(Find(tree, QString::fromUtf8("售前"))->isExpanded());
  }

  void EditorPlacementMovesAndDeletes() {
    TFAQEditForm editor(*client, nullptr);
    editor.ReloadFAQ(kFaqXml);
    QTreeWidget* tree = editor.tvFAQ;
    QCOMPARE(tree->currentItem()->text(0), QString::fromUtf8("快捷回复"));
    QCOMPARE(editor.lblTitle->text(), QString::fromUtf8("快捷回复根目录"));
    // The editor is never shown in this test, so isVisible would be false for every child.
    // isHidden tells whether the field itself was hidden.
    QVERIFY(editor.edtName->isHidden() && editor.mmoContent->isHidden());

    // A new reply next to a selected reply ends its category; a new category next to a top-level reply is
    // top-level.
    tree->setCurrentItem(Find(tree, QString::fromUtf8("问候")));
    QCOMPARE(editor.lblTitle->text(), QString::fromUtf8("标题"));
    // The new reply goes to the end of 售前, not directly after 问候, and becomes current, so the
    // content field already shows its placeholder text.
    editor.btnAddItemClick();
    QCOMPARE(Shape(tree), QString::fromUtf8("快捷回复[售前[问候,价格,空[],新建快捷回复],再见,售后[退货]]"));
    QCOMPARE(editor.mmoContent->toPlainText(), QString::fromUtf8("请添加内容"));
    tree->setCurrentItem(Find(tree, QString::fromUtf8("再见")));
    editor.btnAddCategoryClick();
    QCOMPARE(Shape(tree),
             QString::fromUtf8("快捷回复[售前[问候,价格,空[],新建快捷回复],再见,售后[退货],新建分类[]]"));
    QCOMPARE(editor.lblTitle->text(), QString::fromUtf8("目录名"));
    QVERIFY(editor.mmoContent->isHidden());
    // Typing a name renames the current node at once, without a separate confirmation. The
    // quotation marks must come through unchanged.
    editor.edtName->setText(QString::fromUtf8("常见\"问题\""));
    QCOMPARE(tree->currentItem()->text(0), QString::fromUtf8("常见\"问题\""));
    tree->setCurrentItem(tree->topLevelItem(0));
    editor.btnAddItemClick();  // on the root: a top-level reply
    // Markup typed as plain text is stored as typed, neither interpreted nor escaped in the item.
    editor.mmoContent->setPlainText(QString::fromUtf8("<a href='x'>链接</a>"));
    QCOMPARE(faq_item::Content(tree->currentItem()), std::string("<a href='x'>链接</a>"));
    QCOMPARE(Shape(tree),
             QString::fromUtf8(
                 "快捷回复[售前[问候,价格,空[],新建快捷回复],再见,售后[退货],常见\"问题\"[],新建快捷回复]"));

    // Moves keep the expanded state and never leave the parent; the ends do nothing.
    QTreeWidgetItem* sales = Find(tree, QString::fromUtf8("售前"));
    QTreeWidgetItem* after = Find(tree, QString::fromUtf8("售后"));
    sales->setExpanded(true);
    after->setExpanded(false);
    tree->setCurrentItem(sales);
    // 售前 is already first, so moving up changes nothing. The two moves down then carry it from
    // index 0 past 再见 and 售后 to index 2.
    editor.btnUpClick();
    QCOMPARE(tree->topLevelItem(0)->child(0), sales);
    editor.btnDownClick();
    editor.btnDownClick();
    QCOMPARE(Shape(tree),
             QString::fromUtf8(
                 "快捷回复[再见,售后[退货],售前[问候,价格,空[],新建快捷回复],常见\"问题\"[],新建快捷回复]"));
    // QTreeWidget drops the expanded state of an item that is taken out and inserted again, so a
    // move done that way has to restore it.
    QVERIFY(sales->isExpanded());
    QVERIFY(!after->isExpanded());
    // Two nodes now share this caption. Find returns the one inside 售前, the last of its four
    // children, so moving it down must neither change its index nor push it out of the category.
    tree->setCurrentItem(Find(tree, QString::fromUtf8("新建快捷回复"))->parent()->child(3));
    editor.btnDownClick();
    QCOMPARE(sales->child(3)->text(0), QString::fromUtf8("新建快捷回复"));

    // Delete asks first; the root stays, and cannot be collapsed either.
    QStringList asked;
    // Captured by reference, so the same handler refuses the first deletion and agrees to the
    // second.
    bool answer = false;
    editor.confirmDelete = [&](const QString& text) {
      asked << text;
      return answer;
    };
    tree->setCurrentItem(Find(tree, QString::fromUtf8("售后")));
    editor.btnDelClick();
    QCOMPARE(asked, QStringList{QString::fromUtf8("删除“售后”吗？")});
    QVERIFY(Find(tree, QString::fromUtf8("售后")) != nullptr);
    answer = true;
    editor.btnDelClick();
    // Deleting a category takes its replies along, so 退货 must be gone as well.
    QVERIFY(Find(tree, QString::fromUtf8("售后")) == nullptr &&
            Find(tree, QString::fromUtf8("退货")) == nullptr);
    tree->setCurrentItem(tree->topLevelItem(0));
    editor.btnDelClick();
    QCOMPARE(tree->topLevelItemCount(), 1);
    // Still two questions, both about 售后: the root is refused before the user is even asked.
    QCOMPARE(asked.size(), 2);
    tree->collapseItem(tree->topLevelItem(0));
    QVERIFY(tree->topLevelItem(0)->isExpanded());
  }

  void EditorDrops() {
    TFAQEditForm editor(*client, nullptr);
    editor.ReloadFAQ(
        "<r><c n=\"A\"><i n=\"a1\">1</i><i n=\"a2\">2</i><i n=\"a3\">3</i></c><i n=\"x\">x</i>"
        "<c n=\"B\"><c n=\"B1\"></c></c></r>");
    TFAQEditTree* tree = editor.tvFAQ;
    QTreeWidgetItem* root = tree->topLevelItem(0);
    auto item = [&](const char* caption) { return Find(tree, QString::fromUtf8(caption)); };
    // The cases build on each other: each shape is the tree left by all the drops up to that
    // point, so inserting or reordering a case changes the expected results after it.
    struct Case {
      const char* dragged;
      const char* target;  // nullptr: the root
      bool accepted;
      const char* shape;
    } cases[] = {
        // On a category: its first child.
        {"x", "B", true, "快捷回复[A[a1,a2,a3],B[x,B1[]]]"},
        // On a later reply of the same category: right after it; on an earlier one: right before it.
        {"a1", "a2", true, "快捷回复[A[a2,a1,a3],B[x,B1[]]]"},
        {"a3", "a2", true, "快捷回复[A[a3,a2,a1],B[x,B1[]]]"},
        // Positions compare across categories too: x (first in B) over a1 (last in A) lands after it.
        {"x", "a1", true, "快捷回复[A[a3,a2,a1,x],B[B1[]]]"},
        // A category on the root becomes the first top-level node; a reply cannot go there.
        {"B", nullptr, true, "快捷回复[B[B1[]],A[a3,a2,a1,x]]"},
        {"a2", nullptr, false, "快捷回复[B[B1[]],A[a3,a2,a1,x]]"},
        // Never onto itself or below itself, and the root never moves.
        {"B", "B1", false, "快捷回复[B[B1[]],A[a3,a2,a1,x]]"},
        {"A", "A", false, "快捷回复[B[B1[]],A[a3,a2,a1,x]]"},
        {nullptr, "A", false, "快捷回复[B[B1[]],A[a3,a2,a1,x]]"},
    };
    for (const auto& c : cases) {
      // Null stands for the root on either side. The last case uses it to try dragging the root
      // itself.
      QTreeWidgetItem* dragged = c.dragged ? item(c.dragged) : root;
      QTreeWidgetItem* target = c.target ? item(c.target) : root;
      // In the second case a1 (index 0) dropped on a2 (index 1) lands after it, giving a2,a1,a3.
      // In the third, a3 (index 2) dropped on a2 (now index 0) lands before it. The shape is
      // compared for refused drops too, since they must leave the tree untouched.
      QCOMPARE(tree->DropOn(dragged, target), c.accepted);
      QCOMPARE(Shape(tree), QString::fromUtf8(c.shape));
    }
  }

  void EditorSavesAndUploads() {
    TFAQEditForm editor(*client, nullptr);
    std::string path = editor.UploadPath();
    QVERIFY(QString::fromStdString(path).contains("/ife"));
    editor.ReloadFAQ("<r><i n=\"x\">y</i></r>");
    editor.tvFAQ->setCurrentItem(Find(editor.tvFAQ, "x"));
    editor.confirmDelete = [](const QString&) { return true; };
    editor.btnDelClick();
    int before = SentCount<OutFAQUpPacket>();
    editor.SaveFAQ();
    QCOMPARE(SentCount<OutFAQUpPacket>(), before + 1);
    QVERIFY(editor.IsSaving() && !editor.lbl_status->isHidden());
    QCOMPARE(ReadAll(path),
             std::string("<?xml version=\"1.0\" encoding=\"gb2312\"?><!DOCTYPE content [<!ENTITY nbsp "
                         "\"&#160;\">]><root></root>"));
    // Only the acceptance ends the saving state; closing does too.
    test::Feed(*client, std::make_unique<InDownFilePacket>(
                            true, std::make_unique<OutFAQFromUrlPacket>("http://127.0.0.1:9/faq.xml",
                                                                        client->CurrentUser().faqLocalPath)));
    QVERIFY(editor.IsSaving());
    test::Feed(*client, test::FaqUploaded{});
    QVERIFY(!editor.IsSaving() && editor.lbl_status->isHidden());
    editor.SaveFAQ();
    editor.close();
    QVERIFY(!editor.IsSaving());

    // An upload that gets no reply ends the saving state in the editor that sent it, which says so; another
    // editor, not saving, stays as it was. The next save shows the saving text again.
    TFAQEditForm other(*client, nullptr);
    editor.SaveFAQ();
    InPacketList failed;
    failed.push_back(std::make_unique<InTimeoutPacket>(std::make_unique<OutFAQUpPacket>(path, nullptr)));
    client->ProcessPackets(failed);
    QVERIFY(!editor.IsSaving());
    QVERIFY(!editor.lbl_status->isHidden());
    QCOMPARE(editor.lbl_status->text(), QString::fromUtf8("上传失败，请重新保存。"));
    QVERIFY(!other.IsSaving() && other.lbl_status->isHidden());
    editor.SaveFAQ();
    QVERIFY(editor.IsSaving());
    QCOMPARE(editor.lbl_status->text(), QString::fromUtf8("正在保存，请稍后..."));
    editor.close();
    QVERIFY(editor.lbl_status->isHidden());

    // GB18030 on disk, read back unchanged.
    editor.ReloadFAQ(kFaqXml);
    editor.SaveFAQ();
    FAQFile file = ReadFAQFile(path);
    QCOMPARE(file.tree.error, std::string());
    TFAQEditForm again(*client, nullptr);
    again.ReloadFAQ(file.rawText);
    QCOMPARE(Shape(again.tvFAQ), Shape(editor.tvFAQ));
    QCOMPARE(faq_item::Content(Find(again.tvFAQ, QString::fromUtf8("价格"))), std::string("价格<b>优惠</b>"));
  }

  void EditorDeletesItsUploadFile() {
    std::string path;
    {
      TFAQEditForm editor(*client, nullptr);
      path = editor.UploadPath();
      editor.ReloadFAQ(kFaqXml);
      editor.SaveFAQ();
      // Proves that the file existed while the editor was alive; without this the check after the
      // scope would pass even if nothing had been saved.
      QVERIFY(std::ifstream(path).good());
    }
    QVERIFY(!std::ifstream(path).good());
  }

  void TrackerAndPasteIntoAnotherClient() {
    QProcess target;
    // Starts this same executable again. main looks for --paste-target and becomes the line edit
    // instead of running the tests.
    target.start(QCoreApplication::applicationFilePath(), {"--paste-target", "-platform", "xcb"});
    QVERIFY(target.waitForStarted(10000));
    QByteArray out;
    // Output may arrive in pieces, so each retry appends what has come in since the last one
    // before searching the whole.
    QTRY_VERIFY_WITH_TIMEOUT((out += target.readAllStandardOutput()).contains("READY"), 15000);
    // The offset 6 skips the word READY and the space after it, leaving the window id.
    unsigned long long targetWindow = out.mid(out.indexOf("READY") + 6).trimmed().toULongLong();
    QVERIFY(targetWindow != 0);

    QWidget console;
    console.setWindowTitle("console");
    console.resize(300, 200);
    console.move(500, 300);
    TFAQForm floating(*client, true);
    floating.SetConsoleWindow(&console);
    std::vector<std::pair<bool, std::string>> inserted;
    floating.SetInsertQuickReply(
        [&](bool send, const std::string& text) { inserted.emplace_back(send, text); });
    floating.ReloadFAQ(faqPath);
    floating.move(900, 100);
    console.show();
    floating.show();
    QVERIFY(QTest::qWaitForWindowExposed(&floating));
    QVERIFY(floating.tmrTrackActive->isActive());
    ExternalWindowTracker* tracker = floating.Tracker();

    // The other client was active last; the quick-reply window itself is never taken.
    // The window manager may not have mapped the other client yet.
    QTRY_VERIFY_WITH_TIMEOUT((tracker->Desktop().Activate(targetWindow, targetWindow),
                              tracker->Desktop().ActiveWindow() == DesktopWindowId(targetWindow)),
                             5000);
    // Calls the timer's slot directly, so the active window is taken as target now and not at some
    // later tick.
    floating.tmrTrackActiveTimer();
    QCOMPARE(tracker->Target(), DesktopWindowId(targetWindow));
    QCOMPARE(floating.lblfaq->text(), QString::fromUtf8("发给：聊天窗口 PasteTarget"));
    floating.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(tracker->Desktop().ActiveWindow(), DesktopWindowId(floating.winId()), 5000);
    floating.tmrTrackActiveTimer();
    // The quick-reply window is active at this point, yet the earlier target is kept. Otherwise
    // clicking a reply would make the window paste into itself.
    QCOMPARE(tracker->Target(), DesktopWindowId(targetWindow));
    QVERIFY(tracker->IsQuickReply());

    // A plain double-click pastes and presses Enter there; Ctrl left down beforehand is let go first.
    QTreeWidgetItem* bye = Find(floating.tvFAQ, QString::fromUtf8("再见"));
    floating.tvFAQ->setCurrentItem(bye);
    X11KeySink keys(tracker->Desktop());
    keys.KeyDown(18, false);  // Alt still held from a hot key
    floating.tvFAQDblClick();
    QTRY_VERIFY_WITH_TIMEOUT((out += target.readAllStandardOutput()).contains("ENTER:"), 10000);
    // ENTER: is six characters long, hence the offset. The U+00A0 comes from the &nbsp; in the
    // file and has to survive the paste as that character, not as an ordinary space.
    QCOMPARE(QString::fromUtf8(out.mid(out.indexOf("ENTER:") + 6)).trimmed(),
             QString::fromUtf8("再见\u00A0！"));
    QVERIFY(!keys.IsKeyDown(17));
    QVERIFY(!keys.IsKeyDown(18));
    // A reply pasted into another client must not also reach the console's chat editor.
    QVERIFY(inserted.empty());

    // With Ctrl the reply is pasted without Enter.
    out.clear();
    QTest::keyPress(floating.tvFAQ, Qt::Key_Control, Qt::ControlModifier);
    floating.tvFAQDblClick();
    QTest::keyRelease(floating.tvFAQ, Qt::Key_Control, Qt::NoModifier);
    // The absence of a message can't be waited for, so the other client gets a fixed time in which
    // a wrong Enter would show up.
    QTest::qWait(500);
    QVERIFY(!(out += target.readAllStandardOutput()).contains("ENTER:"));
    KeySender sender(keys);
    // The tilde stands for Enter. Submitting by hand now shows that the Ctrl double-click did
    // paste the text and only left out the key.
    sender.SendKeys("~", false);
    QTRY_VERIFY_WITH_TIMEOUT((out += target.readAllStandardOutput()).contains("ENTER:"), 10000);
    QCOMPARE(QString::fromUtf8(out.mid(out.indexOf("ENTER:") + 6)).trimmed(),
             QString::fromUtf8("再见\u00A0！"));

    // Clicking into the console makes it the target, flagged, and replies go to its chat editor.
    console.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(tracker->Desktop().ActiveWindow(), DesktopWindowId(console.winId()), 5000);
    floating.tmrTrackActiveTimer();
    QVERIFY(tracker->IsConsole());
    QCOMPARE(floating.lblfaq->text(), QString::fromUtf8("发给：网站访客"));
    // Ctrl was released earlier, so the flag is true again. The console is served through the
    // callback rather than by simulated keys.
    floating.tvFAQDblClick();
    QCOMPARE(inserted.size(), size_t(1));
    QCOMPARE(inserted[0], std::make_pair(true, std::string("再见\u00A0！")));

    // Hiding the floating window stops the tracking and docks.
    std::vector<bool> dockCalls;
    floating.SetQuickReplyDocked([&](bool d) { dockCalls.push_back(d); });
    floating.btnChangeWinClick();
    QVERIFY(!floating.tmrTrackActive->isActive());
    QCOMPARE(dockCalls, std::vector<bool>{true});
    target.kill();
    // The other client doesn't exit by itself. Waiting after the kill keeps the QProcess from
    // being destroyed while its process still runs.
    target.waitForFinished(5000);
  }

  void HotKeyShowsTheFloatingWindowAtTheMouse() {
    TFAQForm floating(*client, true);
    floating.resize(240, 400);
    // Hidden (the docked window in use): the hot key does nothing.
    floating.HotKeyPressed();
    QVERIFY(!floating.isVisible());
    floating.show();
    QVERIFY(QTest::qWaitForWindowExposed(&floating));
    QRect screen = floating.screen()->geometry();
    QCursor::setPos(100, 120);
    // The pointer may move with a delay, and the hot key places the window at the pointer, so its
    // new position must be in effect first.
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), QPoint(100, 120), 3000);
    floating.HotKeyPressed();
    QTRY_COMPARE_WITH_TIMEOUT(floating.pos(), QPoint(100, 120), 3000);
    // Pulled back inside the screen near its bottom-right corner.
    QCursor::setPos(screen.width() - 10, screen.height() - 10);
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), QPoint(screen.width() - 10, screen.height() - 10), 3000);
    floating.HotKeyPressed();
    // Only as much as needed is given up: on a 1280x1024 screen the pointer is at 1270,1014 and
    // the 240x400 window goes to 1040,624, its far corner touching the screen's.
    QTRY_COMPARE_WITH_TIMEOUT(
        floating.pos(), QPoint(screen.width() - floating.width(), screen.height() - floating.height()), 3000);
  }

  void TopEdgeTuck() {
    TFAQForm floating(*client, true);
    floating.resize(240, 400);
    floating.show();
    QVERIFY(QTest::qWaitForWindowExposed(&floating));
    floating.move(300, 2);
    QTRY_VERIFY_WITH_TIMEOUT(floating.frameGeometry().top() <= 4, 3000);
    // Moves the pointer well away from the window; the tuck is expected only while the pointer is
    // elsewhere.
    QCursor::setPos(1000, 800);
    floating.tmrTopHideTimer();
    // Four pixels stay on screen: a frame 400 high goes to top -396 and covers rows -396 to 3.
    QTRY_COMPARE_WITH_TIMEOUT(floating.frameGeometry().top(), 4 - floating.frameGeometry().height(), 3000);
    // Row 1 lies inside that remaining strip, so the pointer is over the window again and the next
    // tick brings it down to the screen's edge.
    QCursor::setPos(floating.frameGeometry().left() + 20, 1);
    QTRY_VERIFY_WITH_TIMEOUT(floating.frameGeometry().contains(QCursor::pos()), 3000);
    floating.tmrTopHideTimer();
    QTRY_COMPARE_WITH_TIMEOUT(floating.frameGeometry().top(), 0, 3000);
  }
};

int main(int argc, char** argv) {
  // Checked before any QApplication is created, because a process can have only one and
  // RunPasteTarget makes its own.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--paste-target") return RunPasteTarget(argc, argv);
  QApplication app(argc, argv);
  // Declared after app and so destroyed before it, which keeps the application alive for as long
  // as the test's members.
  FAQFormTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "faq_form_test.moc"

// The HTML views on Qt WebEngine, driven through their operations under Xvfb.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

#include "app/private_files.h"
#include "session/transcript.h"
#include "support/log_capture.h"
#include "support/raw_http_server.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_utils.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"

using namespace velquor;

namespace {

// Upper limit in milliseconds for one wait. The QTRY macros return as soon as their condition
// holds, so only a failing check takes the whole 15 s.
constexpr int kWait = 15000;

// QCOMPARE wants the same type on both sides, and the getters return std::string.
std::string Str(const char* utf8) {
  return std::string(utf8);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The engine's own title of the current page, read by script (the caption rule rewrites the form's).
QString PageTitle(TBrowserForm& form) {
  return form.Wrapper()->Page()->title();
}

// Until the page file is shown and its body reached the mirror.
void WaitShown(TBrowserForm& form, const std::string& marker) {
  QTRY_VERIFY_WITH_TIMEOUT(form.Wrapper()->Page()->url().scheme() == "velquor", kWait);
  QTRY_VERIFY_WITH_TIMEOUT(Contains(form.Wrapper()->GetBodyHtml(), marker), kWait);
}

}  // namespace

class BrowserTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Message texts are collected here instead of being shown, as a modal box would hold up the
    // run with nobody to close it.
    BrowserUtils::SetMessageHandler([this](QWidget*, const QString& text) { messages << text; });
  }

  void GettersAnswerZeroBeforeTheFirstLoad() {
    TEditBrowserForm editor;
    QCOMPARE(editor.GetHtml(), Str("0"));
    QCOMPARE(editor.GetText(), Str("0"));
    // Both setters are called without a loaded document to show that they neither fail nor change
    // the "0" the getters answer.
    editor.SetHtml("<b>x</b>");  // no document yet: nothing happens
    editor.SetFontSize(2);
    QCOMPARE(editor.GetHtml(), Str("0"));
    TBrowserForm form;
    QCOMPARE(form.Wrapper()->GetBodyText(), Str("0"));
  }

  // Paths are compared without their last 12 characters: 5 for ".html" and 7 before it. Equal
  // remainders mean that only the random part differs, and the case ends early. Without such a
  // pair in 20 attempts it still passes, having found each pair different.
  void ViewsMadeInTheSameMillisecondGetDifferentPageFiles() {
    // Make pairs until two land in the same millisecond; the random part must still set them apart.
    for (int attempt = 0; attempt < 20; ++attempt) {
      TChatBrowserForm a;
      TChatBrowserForm b;
      const std::string pa = a.TempPagePath(), pb = b.TempPagePath();
      QVERIFY(pa != pb);
      QVERIFY(Contains(QFileInfo(QString::fromStdString(pa)).fileName().toStdString(), "chat"));
      QVERIFY(pa.ends_with(".html"));
      // Pages hold transcripts and visitors' addresses: they live in the program's private folder.
      QVERIFY(pa.starts_with(PrivateTempDirectory()));
      // Same name and time stamp, different random number.
      if (pa.substr(0, pa.size() - 12) == pb.substr(0, pb.size() - 12)) return;
    }
  }

  void PageSetTwiceWithTheSameContentLoadsTwice() {
    TBrowserForm form;
    form.SetTempName("twice");
    QSignalSpy loads(form.Wrapper()->Page(), &QWebEnginePage::loadFinished);
    form.SetHtml("<div id='d'>same</div>");
    WaitShown(form, "same");
    const QUrl first = form.Wrapper()->Page()->url();
    const int before = loads.count();
    form.SetHtml("<div id='d'>same</div>");
    QTRY_VERIFY_WITH_TIMEOUT(loads.count() > before, kWait);
    QCOMPARE(form.Wrapper()->Page()->url().host(), first.host());
    QVERIFY(form.Wrapper()->Page()->url().query() != first.query() ||
            loads.count() > before);  // the random query rarely repeats; the reload is what matters
    QVERIFY(Contains(form.Wrapper()->GetBodyHtml(), "same"));
    // The page file is written as the head declares it, and goes with the view.
    QFile file(QString::fromStdString(form.TempPagePath()));
    QVERIFY(file.exists());
    QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }

  void PageFileIsDeletedWithTheViewAndStaleFilesAreCleaned() {
    // Declared outside the block because it is needed after the form's destructor has run at the
    // closing brace.
    std::string path;
    {
      TBrowserForm form;
      form.SetTempName("gone");
      form.SetHtml("x");
      path = form.TempPagePath();
      QVERIFY(QFile::exists(QString::fromStdString(path)));
    }
    QVERIFY(!QFile::exists(QString::fromStdString(path)));
    // The cleaner is given a file that no view owns, in the temporary folder and with the prefix
    // of page files.
    QString stale = QDir::tempPath() + "/" + BrowserUtils::PageFilePrefix() + "stale-test.html";
    QFile f(stale);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // setFileTime works on an open file, so the date goes back two days before the close.
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    f.close();
    // Leftovers of earlier runs may be removed in the same pass, hence at least one and not
    // exactly one.
    QVERIFY(BrowserUtils::RemoveStalePageFiles() >= 1);
    QVERIFY(!QFile::exists(stale));
  }

  void UnwritablePageFileShowsTheMessageAndLoadsNothing() {
    QTemporaryDir dir;
    QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", (dir.path() + "/missing").toUtf8());
    TBrowserForm form;
    form.SetTempName("nowrite");
    qputenv("TMPDIR", oldTmp);
    if (oldTmp.isEmpty()) qunsetenv("TMPDIR");
    messages.clear();
    test::LogCapture log;
    form.SetHtml("x");
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages[0].startsWith(QString::fromUtf8("BrowserForm::SetFileContent 文件打开异常")));
    // Without a private folder the page goes nowhere else, the current folder included.
    QVERIFY(!messages[0].contains("/missing/"));
    QVERIFY(!QFile::exists(QString::fromStdString(form.TempPagePath())));
    QVERIFY(log.Contains("Form", "[BrowserForm::SetFileContent]"));
  }

  void CaptionRuleHidesBareUrlTitles() {
    TBrowserForm form;
    form.SetCaptionSuffix(QString::fromUtf8("管理中心"));
    // An address as title counts as no title: only the separator and the suffix remain. The query
    // of such an address can carry a session id, which must not appear in the caption.
    form.OnTitleChange("http://127.0.0.1/setting/session.php?PHPSESSID=abc");
    QCOMPARE(form.windowTitle(), QString::fromUtf8(" - 管理中心"));
    form.OnTitleChange(QString::fromUtf8("设置"));
    QCOMPARE(form.windowTitle(), QString::fromUtf8("设置 - 管理中心"));
    // A real page's title reaches the caption too.
    form.SetHtml("<title>Page</title>t");
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), QString::fromUtf8("Page - 管理中心"), kWait);
  }

  void ProgressAndStatusRules() {
    TBrowserForm form;
    form.OnProgressChange(50, 100);
    // The form is never shown here, so isVisible would be false for every child. isHidden tells
    // whether the bar itself was hidden.
    QVERIFY(form.ProgressBar()->isHidden());  // display off: nothing
    form.SetProgressDisplay(true);
    form.OnProgressChange(30, 60);
    // 30 of 60 is shown as 50 percent.
    QCOMPARE(form.ProgressBar()->value(), 50);
    QVERIFY(!form.ProgressBar()->isHidden());
    // A maximum of 0 hides the bar and sets it back to 0.
    form.OnProgressChange(5, 0);
    QVERIFY(form.ProgressBar()->isHidden());
    QCOMPARE(form.ProgressBar()->value(), 0);
    // The status text alone can switch the bar as well: a download text shows it, the text for
    // "done" hides it.
    form.OnStatusTextChange(QString::fromUtf8("正在下载 x"));
    QVERIFY(!form.ProgressBar()->isHidden());
    form.OnStatusTextChange(QString::fromUtf8("完成"));
    QVERIFY(form.ProgressBar()->isHidden());
    form.ShowToolBar(true);
    QVERIFY(!form.ToolBar()->isHidden());
    QCOMPARE(form.BackButton()->text(), QString::fromUtf8("后退"));
  }

  void ScriptErrorsAndDialogsGoToTheLogNotToTheScreen() {
    test::LogCapture log;
    TBrowserForm form;
    form.resize(400, 300);
    form.show();
    // The faulty call has a script element of its own, so its error does not stop the second
    // script. That one sets the title after both dialogs, so the title "after" proves that alert
    // and confirm returned without anyone answering them.
    form.SetHtml(
        "<script>undefinedFunction();</script><script>alert('hello');confirm('sure?');"
        "document.title='after';</script>ok");
    QTRY_COMPARE_WITH_TIMEOUT(PageTitle(form), QString("after"), kWait);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // No other top-level window may be visible, which also catches a dialog that is not modal.
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!w->isVisible() || w == &form);
    // The script error is polled for, while the dialog entries below can be checked at once: the
    // title could not have changed before both dialogs were handled.
    QTRY_VERIFY_WITH_TIMEOUT(log.Contains("Browser", "undefinedFunction"), kWait);
    QVERIFY(log.Contains("Browser", "[TBrowserPage::alert]"));
    QVERIFY(log.Contains("Browser", "[TBrowserPage::confirm]"));
  }

  void JavascriptLinksAndForeignNavigationsAreRefused() {
    test::LogCapture log;
    TBrowserForm form;
    form.resize(400, 300);
    form.show();
    QSignalSpy loads(form.Wrapper()->Page(), &QWebEnginePage::loadFinished);
    form.SetHtml(
        "<title>start</title><a id='l' href=\"javascript:document.title='pwned'\">x</a>"
        "<a id='h' href='http://127.0.0.1:9/'>h</a>");
    // The second link is never clicked; its address only serves as the marker.
    WaitShown(form, "127.0.0.1");
    QTRY_COMPARE_WITH_TIMEOUT(PageTitle(form), QString("start"), kWait);
    form.Wrapper()->Page()->runJavaScript("document.getElementById('l').click();");
    QTRY_VERIFY_WITH_TIMEOUT(log.Contains("Browser", "refused link"), kWait);
    // That something does not happen cannot be polled for, so a script that did run gets 300 ms to
    // change the title before the check.
    QTest::qWait(300);
    QCOMPARE(PageTitle(form), QString("start"));

    // Both refused navigations must leave the view at this address, query included.
    const QUrl shown = form.Wrapper()->Page()->url();
    form.Navigate("file:///etc/hostname");
    form.Navigate("data:text/html,<b>x</b>");
    QTRY_VERIFY_WITH_TIMEOUT(
        log.Contains("Browser", "refused (") && log.Contains("Browser", "data:text/html"), kWait);
    QTest::qWait(300);
    QCOMPARE(form.Wrapper()->Page()->url(), shown);
  }

  void NewWindowsOpenOutsideForWebAddressesOnly() {
    QList<QUrl> opened;
    // Addresses are recorded here instead of being handed to the desktop's browser.
    BrowserUtils::SetExternalOpener([&](const QUrl& url) { opened << url; });
    TBrowserForm form;
    form.resize(400, 300);
    form.show();
    QSignalSpy loads(form.Wrapper()->Page(), &QWebEnginePage::loadFinished);
    form.SetHtml(
        "<a id='b' target='_blank' href='http://127.0.0.1:9/x?y=1'>b</a>"
        "<a id='f' target='_blank' href='file:///etc/passwd'>f</a>");
    WaitShown(form, "passwd");
    // The two addresses to be refused go first and the permitted one last. When the web address
    // arrives, the others have already been requested, and the 500 ms after it leave time for a
    // late one to show up as a second entry.
    form.Wrapper()->Page()->runJavaScript("document.getElementById('f').click();");
    form.Wrapper()->Page()->runJavaScript("window.open('data:text/html,x');");
    form.Wrapper()->Page()->runJavaScript("document.getElementById('b').click();");
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, kWait);
    QCOMPARE(opened[0], QUrl("http://127.0.0.1:9/x?y=1"));
    QTest::qWait(500);
    QCOMPARE(opened.size(), 1);
    QVERIFY(!BrowserUtils::OpenExternal(QUrl("javascript:alert(1)")));
    // The opener refers to the local list, so it has to be taken out before the list goes.
    BrowserUtils::SetExternalOpener(nullptr);
  }

  // A page of the console's own scheme is a page of one view: a web page that names it gets nothing, in a
  // frame or as a picture, and another view does not go there either.
  void ConsolePagesStayWithTheirView() {
    test::LogCapture log;
    TChatBrowserForm chat;
    chat.SetHtml("<div>私密的对话</div>");
    WaitShown(chat, "私密");
    const std::string page = chat.PageUrl().toString().toStdString();
    QVERIFY(page.starts_with("velquor://chat-"));
    test::RawHttpServer server([&](const test::RawRequest&, test::RawConnection& connection) {
      connection.Send(test::RawHttpServer::Reply(200, {"Content-Type: text/html"},
                                                 "<title>web</title><iframe src='" + page +
                                                     "'></iframe><img src='" + page +
                                                     "' onerror='document.title=\"refused\"'>"));
    });
    TBrowserForm web;
    web.Navigate(server.Url() + "/");
    QTRY_COMPARE_WITH_TIMEOUT(PageTitle(web), QString("refused"), kWait);
    QVERIFY(log.Contains("Browser", "[TPageScheme] refused a request from " + server.Url()));
    QTRY_VERIFY_WITH_TIMEOUT(log.Contains("Browser", "refused (") && log.Contains("Browser", page), kWait);
    // A web address the console loads into a view that showed its own page still follows its redirects.
    test::RawHttpServer redirecting([&](const test::RawRequest& request, test::RawConnection& connection) {
      connection.Send(request.target == "/" ? test::RawHttpServer::Reply(302, {"Location: /moved"}, "")
                                            : test::RawHttpServer::Reply(200, {"Content-Type: text/html"},
                                                                         "<title>moved</title>"));
    });
    chat.Navigate(redirecting.Url() + "/");
    QTRY_COMPARE_WITH_TIMEOUT(PageTitle(chat), QString("moved"), kWait);
    TBrowserForm other;
    other.Navigate(page);
    QTest::qWait(500);
    QVERIFY(!other.Wrapper()->Page()->url().toString().startsWith("velquor:"));
    QVERIFY(!Contains(other.Wrapper()->GetBodyText(), "私密"));
  }

  // Right click, the Menu key and Shift+F10 all open the console's own menu, never the engine's page menu
  // (后退, 重新加载, 保存页面, 查看页面源代码); the editor's has 剪切 and 粘贴 besides.
  void ContextMenuIsTheConsolesOwn() {
    TBrowserForm form;
    form.resize(400, 300);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.SetHtml("<div id='t'>选中的文字</div>");
    WaitShown(form, "选中");
    TEditBrowserForm editor;
    editor.resize(400, 120);
    editor.show();
    QTRY_VERIFY_WITH_TIMEOUT(editor.IsReady(), kWait);
    auto shownItems = [](QMenu* menu) {
      QStringList texts;
      for (QAction* item : menu->actions())
        if (item->isVisible() && !item->isSeparator()) texts << item->text();
      return texts;
    };
    struct View {
      TBrowserWrapper* wrapper;
      QWebEngineView* browser;
      QStringList items;
    } views[] = {
        {form.Wrapper(), form.Browser(), {QString::fromUtf8("复制"), QString::fromUtf8("全选")}},
        {editor.Wrapper(),
         editor.Browser(),
         {QString::fromUtf8("剪切"), QString::fromUtf8("复制"), QString::fromUtf8("粘贴"),
          QString::fromUtf8("全选")}},
    };
    for (const View& v : views) {
      v.browser->window()->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(v.browser->window()));
      QWidget* input = v.browser->focusProxy();
      QVERIFY(input);
      QMenu* menu = v.wrapper->ContextMenu();
      const std::function<void()> ways[] = {
          [&] { QTest::mouseClick(input, Qt::RightButton, Qt::NoModifier, QPoint(20, 10)); },
          [&] {
            v.wrapper->FocusDocument();
            QTest::keyClick(input, Qt::Key_Menu);
          },
          [&] {
            v.wrapper->FocusDocument();
            QTest::keyClick(input, Qt::Key_F10, Qt::ShiftModifier);
          },
      };
      int way = 0;
      for (const auto& open : ways) {
        open();
        QTRY_VERIFY2_WITH_TIMEOUT(menu->isVisible(), qPrintable(QString("way %1").arg(way)), kWait);
        QCOMPARE(QApplication::activePopupWidget(), menu);
        QCOMPARE(shownItems(menu), v.items);
        menu->hide();
        QTest::qWait(100);
        ++way;
      }
    }
    // The items act on the page: 全选 then 复制 puts the page's text on the clipboard.
    QApplication::clipboard()->clear();
    QAction* selectAll = form.Wrapper()->ContextMenu()->actions().last();
    QCOMPARE(selectAll->text(), QString::fromUtf8("全选"));
    selectAll->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(form.Wrapper()->Page()->hasSelection(), kWait);
    form.Wrapper()->ShowContextMenu(QPoint(10, 10));
    QAction* copy = form.Wrapper()->ContextMenu()->actions().at(1);
    QVERIFY(copy->isEnabled());
    copy->trigger();
    form.Wrapper()->ContextMenu()->hide();
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->text().contains(QString::fromUtf8("选中的文字")),
                             kWait);
  }

  void ChatHeadAndFontSizes() {
    TChatBrowserForm chat;
    QVERIFY(Contains(chat.PageHead(), "font-size:12px;}img"));
    QVERIFY(!Contains(chat.PageHead(), "line-height:20px"));
    chat.SetFontSize(0);
    QVERIFY(Contains(chat.PageHead(), "font-size:12px;line-height:20px;"));
    chat.SetFontSize(1);
    QVERIFY(Contains(chat.PageHead(), "font-size:14px;line-height:22px;"));
    chat.SetFontSize(7);
    QVERIFY(Contains(chat.PageHead(), "font-size:16px;line-height:24px;"));
    QVERIFY(chat.PageHead().ends_with("</head><body role='log' aria-live='polite' aria-label='对话记录'>"));
  }

  void EditorSendKeysInBothModes() {
    TEditBrowserForm editor;
    editor.resize(400, 120);
    editor.show();
    // Typed keys need a focused view, which in turn needs the active window.
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    QTRY_VERIFY_WITH_TIMEOUT(editor.IsReady(), kWait);
    QVERIFY(editor.Wrapper()->IsEditMode());
    QStringList sentHtml;
    // The HTML is read inside the callback, so `sentHtml` holds what a send would take at that
    // moment, not what the editor contains later.
    editor.SetSendCallback([&] { sentHtml << QString::fromStdString(editor.GetHtml()); });
    editor.Wrapper()->FocusDocument();
    // QWebEngineView passes its focus to an inner widget that takes the input, so simulated keys
    // are sent to that widget and not to the view.
    QWidget* keys = editor.Browser()->focusProxy();
    QVERIFY(keys);

    // Each row gives the mode, the modifier held with Enter and whether a send must follow. With
    // `sendOnEnter` only plain Enter sends; without it only Ctrl+Enter does.
    struct Step {
      bool sendOnEnter;
      Qt::KeyboardModifiers modifiers;
      bool sends;
    } steps[] = {
        {true, Qt::NoModifier, true},   {true, Qt::ShiftModifier, false},  {true, Qt::ControlModifier, false},
        {false, Qt::NoModifier, false}, {false, Qt::ShiftModifier, false}, {false, Qt::ControlModifier, true},
    };
    int index = 0;
    for (const Step& step : steps) {
      editor.Clear();
      editor.SetSendOnEnter(step.sendOnEnter);
      // An emptied editor may still report a single line feed for its remaining block, so both
      // forms count as empty.
      QTRY_VERIFY_WITH_TIMEOUT(editor.GetText().empty() || editor.GetText() == "\n", kWait);
      QTest::qWait(100);
      // The words run from w0 to w5, so text left from an earlier step cannot satisfy the wait
      // below.
      const QString word = QString("w%1").arg(index++);
      QTest::keyClicks(keys, word);
      QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(editor.GetText()).contains(word), kWait);
      const int sentBefore = sentHtml.size();
      const std::string htmlBefore = editor.GetHtml();
      QTest::keyClick(keys, Qt::Key_Return, step.modifiers);
      // A fixed wait serves both outcomes: a send has time to arrive, and an unwanted one has time
      // to show up.
      QTest::qWait(300);
      QVERIFY2(sentHtml.size() == sentBefore + (step.sends ? 1 : 0), qPrintable(word));
      if (step.sends) {
        // The key handler saw the text typed just before, and no line break went in.
        QVERIFY(sentHtml.last().contains(word));
        // Equal HTML before and after shows that the key was consumed by the send.
        QCOMPARE(editor.GetHtml(), htmlBefore);
      } else if (!(step.sendOnEnter && step.modifiers == Qt::ControlModifier)) {
        // Ctrl+Enter in `sendOnEnter` mode is left out of this check: it must not send, but
        // whether it breaks the line is not laid down here.
        QTRY_VERIFY_WITH_TIMEOUT(editor.GetHtml() != htmlBefore, kWait);  // a line break went in
      }
    }
  }

  void ClickBelowTheEmptyEditorTypesIntoItsBlock() {
    TEditBrowserForm editor;
    editor.resize(400, 120);
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    QTRY_VERIFY_WITH_TIMEOUT(editor.IsReady(), kWait);
    QWidget* view = editor.Browser()->focusProxy();
    QVERIFY(view);
    // Well below the one empty block of the editor's page, as an operator clicks into the input area.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 90));
    QTest::qWait(200);
    QTest::keyClicks(view, "abc");
    QTRY_VERIFY_WITH_TIMEOUT(Contains(editor.GetText(), "abc"), kWait);
    // The exact HTML matters: text that landed beside the block would still satisfy the check on
    // GetText.
    QCOMPARE(QString::fromStdString(editor.GetHtml()), QStringLiteral("<div>abc</div>"));
  }

  void TypingNoticesOnFirstCharacterAndWhenEmptied() {
    TEditBrowserForm editor;
    editor.resize(400, 120);
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    QTRY_VERIFY_WITH_TIMEOUT(editor.IsReady(), kWait);
    QList<bool> notices;
    editor.SetTypingCallback([&](bool typing) { notices << typing; });
    editor.Wrapper()->FocusDocument();
    QWidget* keys = editor.Browser()->focusProxy();
    QTest::qWait(100);
    QTest::keyClick(keys, Qt::Key_A);
    // The first character gives one notice; the two typed next must add none.
    QTRY_COMPARE_WITH_TIMEOUT(notices, QList<bool>{true}, kWait);
    QTest::keyClicks(keys, "bc");
    QTest::qWait(200);
    QCOMPARE(notices, QList<bool>{true});
    // Three presses remove "abc" and the last of them empties the editor, which gives the single
    // false. The further Backspace on the empty editor must not repeat it.
    for (int i = 0; i < 3; ++i) QTest::keyClick(keys, Qt::Key_Backspace);
    QTRY_COMPARE_WITH_TIMEOUT(notices, (QList<bool>{true, false}), kWait);
    QTest::keyClick(keys, Qt::Key_Backspace);
    QTest::qWait(200);
    QCOMPARE(notices, (QList<bool>{true, false}));
  }

  void TypingNoticesAfterASendByKeyOrButton() {
    TEditBrowserForm editor;
    editor.resize(400, 120);
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    QTRY_VERIFY_WITH_TIMEOUT(editor.IsReady(), kWait);
    QList<bool> notices;
    editor.SetTypingCallback([&](bool typing) { notices << typing; });
    // As the chat pane does: a sent message empties the editor.
    editor.SetSendCallback([&] { editor.Clear(); });
    editor.Wrapper()->FocusDocument();
    QWidget* keys = editor.Browser()->focusProxy();
    QTest::qWait(100);
    // Both ways run in the same editor, so the second round also shows that the first left the
    // typing state as it found it.
    for (bool byButton : {false, true}) {
      const QString way = byButton ? "button" : "Enter";
      notices.clear();
      QTest::keyClicks(keys, "abc");
      QTRY_COMPARE_WITH_TIMEOUT(notices, QList<bool>{true}, kWait);
      if (byButton) {
        // Stands for the send button: the editor is cleared from outside, with no key event in the
        // page.
        editor.Clear();
      } else {
        QTest::keyClick(keys, Qt::Key_Return);
      }
      // Measured rather than compared with fixed HTML, because an emptied editor can take several
      // forms.
      QTRY_COMPARE_WITH_TIMEOUT(TEditBrowserForm::MeasureTyping(editor.GetHtml()), 0, kWait);
      QTest::qWait(300);
      // The message left: no notice that the operator types, nor one that they stopped.
      QVERIFY2(notices == QList<bool>{true}, qPrintable(way));
      // A second true appears only if the send had put the typing state back without a notice.
      // Deleting that one character then has to give the usual false.
      QTest::keyClick(keys, Qt::Key_X);
      QTRY_VERIFY2_WITH_TIMEOUT((notices == QList<bool>{true, true}), qPrintable(way), kWait);
      QTest::keyClick(keys, Qt::Key_Backspace);
      QTRY_VERIFY2_WITH_TIMEOUT((notices == QList<bool>{true, true, false}), qPrintable(way), kWait);
    }
  }

  void ShiftEnterLineBreakIsSentAsALineBreak() {
    TEditBrowserForm editor;
    editor.resize(400, 120);
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    QTRY_VERIFY_WITH_TIMEOUT(editor.IsReady(), kWait);
    editor.Wrapper()->FocusDocument();
    QWidget* keys = editor.Browser()->focusProxy();
    QTest::qWait(100);
    QTest::keyClicks(keys, "one");
    QTest::keyClick(keys, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(keys, "two");
    // All keys have been processed once the last word is there, so the HTML read next is complete.
    QTRY_VERIFY_WITH_TIMEOUT(Contains(editor.GetText(), "two"), kWait);
    // Whatever form the engine gives the break, what goes out keeps the two lines apart in any HTML view.
    const std::string sent = OperatorMessageHtml(editor.GetHtml());
    QVERIFY2(Contains(sent, "one<br>two"), sent.c_str());
  }

  void MeasureOfEmptyEditorForms() {
    // Tags, a lone line break and a non-breaking space count as nothing, so a block the engine
    // leaves behind is not taken for typing.
    QCOMPARE(TEditBrowserForm::MeasureTyping("<div></div>"), 0);
    QCOMPARE(TEditBrowserForm::MeasureTyping("<div><br></div>"), 0);
    QCOMPARE(TEditBrowserForm::MeasureTyping("<P>&nbsp;</P>"), 0);
    // "0" is what GetHtml answers before a document exists, so it must measure as empty.
    QCOMPARE(TEditBrowserForm::MeasureTyping("0"), 0);
    QCOMPARE(TEditBrowserForm::MeasureTyping("<div>a</div>"), 1);
    QCOMPARE(TEditBrowserForm::MeasureTyping("a"), 1);
    QCOMPARE(TEditBrowserForm::MeasureTyping("<div>abc</div>"), 3);
  }

  void FontSizeKeepsTheTextAndDropsFormatting() {
    TEditBrowserForm editor;
    editor.show();
    QTRY_VERIFY_WITH_TIMEOUT(editor.IsReady(), kWait);
    // The escaped "<i>" is text, not markup. It has to come through the font change as the same
    // characters, while the real bold tag has to go.
    editor.SetHtml("<div><b>bold</b> &lt;i&gt; 你好</div>");
    QTRY_VERIFY_WITH_TIMEOUT(Contains(editor.GetText(), "bold <i> 你好"), kWait);
    editor.SetFontSize(2);
    QTRY_VERIFY_WITH_TIMEOUT(!Contains(editor.GetHtml(), "<b>"), kWait);
    // Trimmed because the blocks around the text may add line feeds at its ends.
    QCOMPARE(QString::fromStdString(editor.GetText()).trimmed(), QString::fromUtf8("bold <i> 你好"));
    // A size change must leave the editor usable: still in edit mode, and still taking appended
    // HTML.
    QVERIFY(editor.Wrapper()->IsEditMode());
    editor.AppendHtml("<i>more</i>");
    QTRY_VERIFY_WITH_TIMEOUT(Contains(editor.GetText(), "more"), kWait);
  }

  // The views are drawn without OpenGL (no GL integration on X11): what the page paints must still reach the
  // widget, and follow a scroll.
  void PagesAreDrawnInSoftware() {
    TBrowserForm form;
    form.resize(320, 240);
    form.show();
    // Each block is 3000px high against a window of 240px, so the middle of the view lies well
    // inside one colour both before and after the scroll.
    form.SetHtml(
        "<div style='background:#00c000;height:3000px'>top</div><div id='end' style='background:#0000c0;"
        "height:3000px'>end</div>");
    WaitShown(form, "end");
    auto* view = form.findChild<QWebEngineView*>();
    QVERIFY(view);
    // Reads the pixel from a picture of the widget, so it tests what was painted and not what the
    // document contains.
    auto centre = [view] { return view->grab().toImage().pixelColor(view->width() / 2, view->height() / 2); };
    QTRY_COMPARE_WITH_TIMEOUT(centre(), QColor(0, 0xc0, 0), kWait);
    view->page()->runJavaScript("document.getElementById('end').scrollIntoView()");
    QTRY_COMPARE_WITH_TIMEOUT(centre(), QColor(0, 0, 0xc0), kWait);
    // With views drawn, still no software GL stack in the process, and a program started from here gets
    // the graphics it would have had without the console.
    QFile maps("/proc/self/maps");
    QVERIFY(maps.open(QIODevice::ReadOnly));
    // The maps file lists the libraries loaded into this process; libLLVM is what Mesa's software
    // renderer brings in.
    QVERIFY(!maps.readAll().contains("libLLVM"));
    QProcess env;
    // `env` prints the environment it inherited, which is what a program started from the console
    // would get.
    env.start("env", {});
    QVERIFY(env.waitForFinished(kWait));
    const QByteArray children = env.readAllStandardOutput();
    // PATH is looked for first to show that the output is real; otherwise an empty answer would
    // pass the check for the absent variable.
    QVERIFY(children.contains("PATH="));
    QVERIFY(!children.contains("QT_XCB_GL_INTEGRATION"));
  }

  // Last on purpose: views share one renderer, and a view created right after a crash has been seen to wait
  // for it longer than the other cases allow.
  void EditorComesBackAfterItsRendererDies() {
    TEditBrowserForm editor;
    editor.show();
    QTRY_VERIFY_WITH_TIMEOUT(editor.IsReady(), kWait);
    QSignalSpy ended(editor.Wrapper()->Page(), &QWebEnginePage::renderProcessTerminated);
    // The engine's own test address for ending the renderer process. Where it has no such effect
    // the case is skipped, as there is nothing to recover from.
    editor.Browser()->load(QUrl("chrome://crash"));
    if (!ended.wait(kWait)) QSKIP("this engine does not crash on chrome://crash");
    // Recovery means a fresh empty block and edit mode together; a page that loads but cannot be
    // typed into does not count.
    QTRY_VERIFY_WITH_TIMEOUT(editor.Wrapper()->IsEditMode() && editor.GetHtml() == "<div></div>", kWait);
  }

 private:
  // Filled by the handler from initTestCase; a case that counts entries clears it first.
  QStringList messages;
};

// Written out because QTEST_MAIN makes the application object itself and leaves no room for a call
// ahead of it. PrepareEngine has to come before QApplication, EngineStarted after it.
int main(int argc, char** argv) {
  BrowserUtils::PrepareEngine();
  QApplication app(argc, argv);
  BrowserUtils::EngineStarted();
  BrowserTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "browser_test.moc"

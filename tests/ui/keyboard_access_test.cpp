// Working without a mouse: the names a screen reader gets for controls that have none of their own, Tab in
// the order the panes are laid out, the focus leaving a control past its inside, Escape closing a web window,
// and the README's key table against the key list that F1 shows.
#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app/keyboard_access.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_utils.h"
#include "ui/console/console_keys.h"
#include "ui/console/customer_form.h"
#include "ui/console/key_help_form.h"

using namespace velquor;

namespace {

QString U(const char* text) {
  return QString::fromUtf8(text);
}

// The widgets that take Tab, in the order Tab visits them from `first`.
QStringList TabWalk(QWidget* first, int count) {
  QStringList names;
  QWidget* w = first;
  for (int i = 0; i < count && w; ++i) {
    names << w->objectName();
    do {
      w = w->nextInFocusChain();
    } while (w && w != first && !(w->focusPolicy() & Qt::TabFocus));
  }
  return names;
}

}  // namespace

class KeyboardAccessTest : public QObject {
  Q_OBJECT

 private slots:
  void NamesComeFromWhatTheOperatorReads() {
    QWidget window;
    auto* grid = new QGridLayout(&window);
    auto* server = new QLineEdit;
    auto* search = new QLineEdit;
    search->setPlaceholderText(U("查找快捷回复"));
    auto* icon = new QToolButton;
    icon->setToolTip(U("点击查看下一条聊天消息 (Ctrl+Shift+N)"));
    auto* arrow = new QPushButton(U("↓"));
    arrow->setToolTip(U("选择发送快捷键"));
    auto* captioned = new QPushButton(U("关闭"));
    captioned->setToolTip(U("关闭正在进行的对话"));
    auto* own = new QLineEdit;
    own->setAccessibleName(U("备注姓名"));
    own->setPlaceholderText(U("别的"));
    grid->addWidget(new QLabel(U("服务器:")), 0, 0);
    grid->addWidget(server, 0, 1);
    grid->addWidget(search, 1, 1);
    grid->addWidget(icon, 2, 0);
    grid->addWidget(arrow, 2, 1);
    grid->addWidget(captioned, 3, 0);
    grid->addWidget(own, 3, 1);

    NameControlsForReaders(&window);

    QCOMPARE(server->accessibleName(), U("服务器"));  // the label to its left, without the colon
    QCOMPARE(search->accessibleName(), U("查找快捷回复"));
    QCOMPARE(icon->accessibleName(), U("点击查看下一条聊天消息"));  // the key stays in the description
    QCOMPARE(arrow->accessibleName(), U("选择发送快捷键"));         // a sign alone says nothing
    QVERIFY(captioned->accessibleName().isEmpty());                 // its caption is its name
    QCOMPARE(own->accessibleName(), U("备注姓名"));
  }

  void TabFollowsThePanesAsLaidOut() {
    // Built in another order than shown (the two panes filled by turns): Tab still walks the left pane to
    // its end, then the right one, each top to bottom.
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* splitter = new QSplitter(Qt::Horizontal);
    layout->addWidget(splitter);
    auto* right = new QWidget;
    auto* left = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    auto* leftLayout = new QVBoxLayout(left);
    splitter->addWidget(left);
    splitter->addWidget(right);
    const auto field = [](const char* name, QLayout* into) {
      auto* edit = new QLineEdit;
      edit->setObjectName(QString::fromLatin1(name));
      into->addWidget(edit);
      return edit;
    };
    field("editor", rightLayout);
    QLineEdit* filter = field("filter", leftLayout);
    field("send", rightLayout);
    field("tree", leftLayout);
    window.resize(400, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    OrderTabsByLayout(&window);
    QCOMPARE(TabWalk(filter, 4), (QStringList{"filter", "tree", "editor", "send"}));
  }

  void FocusLeavesAControlPastItsInside() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QPushButton(U("前"));
    auto* box = new QWidget;
    auto* inner = new QLineEdit(box);
    (new QVBoxLayout(box))->addWidget(inner);
    auto* after = new QPushButton(U("后"));
    layout->addWidget(before);
    layout->addWidget(box);
    layout->addWidget(after);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    inner->setFocus();
    QVERIFY(FocusNextOutside(box, true));
    QTRY_VERIFY(after->hasFocus());
    inner->setFocus();
    QVERIFY(FocusNextOutside(box, false));
    QTRY_VERIFY(before->hasFocus());
  }

  void EscapeClosesTheWebWindow() {
    TWebUIForm web(nullptr);
    web.show();
    web.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&web));
    QTest::keyClick(&web, Qt::Key_Escape);
    QTRY_VERIFY(!web.isVisible());
  }

  void TheReadmeListsEveryConsoleKey() {
    QFile readme(QStringLiteral(VELQUOR_README));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const QString table = text.mid(text.indexOf(U("Console keys")), 3000);
    for (const KeyHelpRow& row : ConsoleKeyRows()) {
      // "Shift+F10 / 菜单键", "Tab / Shift+Tab": each key of the row is in the table.
      for (QString key :
           row.keys.split(QRegularExpression(QStringLiteral("\\s*(/|或|\\s)\\s*")), Qt::SkipEmptyParts)) {
        if (key == U("菜单键")) key = QStringLiteral("Menu key");
        if (key == U("↑") || key == U("↓"))
          key = key == U("↑") ? QStringLiteral("Up") : QStringLiteral("Down");
        if (key == QStringLiteral("Esc")) key = QStringLiteral("Escape");
        QVERIFY2(table.contains(key), qPrintable(QStringLiteral("README lacks ") + key));
      }
    }
  }
};

int main(int argc, char** argv) {
  BrowserUtils::PrepareEngine();
  QApplication app(argc, argv);
  BrowserUtils::EngineStarted();
  KeyboardAccessTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "keyboard_access_test.moc"

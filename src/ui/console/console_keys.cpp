#include "ui/console/console_keys.h"

#include "app/app_config.h"
#include "app/file_config.h"
#include "ui/app/hot_key_edit.h"
#include "ui/browser/browser_form.h"
#include "ui/console/key_help_form.h"

namespace velquor {

QString KeyText(const QKeySequence& key) {
  return key.toString(QKeySequence::NativeText);
}

QString WithKey(const char* text, const QKeySequence& key) {
  return QString::fromUtf8(text) + QStringLiteral(" (") + KeyText(key) + ')';
}

std::vector<KeyHelpRow> ConsoleKeyRows() {
  const auto row = [](const QString& keys, const char* what) {
    return KeyHelpRow{keys, QString::fromUtf8(what)};
  };
  return {
      row(KeyText(QKeySequence(kVisitorListKey)), "到访客列表"),
      row(KeyText(QKeySequence(QKeySequence::Find)), "查找访客（在查找框中按 ↓ 进入列表，Esc 清空）"),
      row(QString::fromUtf8("↑ ↓"), "在访客列表中选择访客"),
      row(QStringLiteral("Enter"), "接受所选访客的对话请求（同双击）"),
      row(QString::fromUtf8("Shift+F10 / 菜单键"), "所选访客的菜单：邀请、强制、关闭、阻止、允许、转接"),
      row(KeyText(QKeySequence(kAcceptTopKey)), "接受等待的对话"),
      row(KeyText(QKeySequence(kNextUnreadKey)), "下一个未读对话"),
      row(KeyText(QKeySequence(kEndChatKey)), "结束当前对话"),
      row(KeyText(QKeySequence(kResendKey)), "重发当前对话中最近一条发送失败的消息（同点击“重发”）"),
      row(KeyText(QKeySequence(kEditorKey)), "到消息输入框"),
      row(KeyText(QKeySequence(TChatBrowserForm::kNewestMessageKey)), "滚动到最新消息（同“有新消息”）"),
      row(QStringLiteral("/"), "在空白输入框中：快捷回复列表（↑ ↓ 选择，Enter 放入输入框）"),
      row(QString::fromUtf8("Enter 或 Ctrl+Enter"), "发送消息（按 ↓ 按钮中的选择）"),
      row(QStringLiteral("Tab / Shift+Tab"), "下一个 / 上一个控件（也离开消息输入框）"),
      row(QStringLiteral("Esc"), "关闭对话框和网页窗口"),
      row(KeyText(QKeySequence(kKeyHelpKey)), "本窗口：快捷键一览"),
  };
}

std::vector<KeyHelpRow> HotKeyRows(const TFileConfig& config) {
  const auto row = [&config](const char* key, const char* what) {
    const QString text = THotKeyEdit::DisplayText(config.GetInt(key));
    return KeyHelpRow{text.isEmpty() ? QString::fromUtf8("（未设置）") : text, QString::fromUtf8(what)};
  };
  return {row(keys::kHotKeyNewMsg, "提取新消息（在任何程序中）"),
          row(keys::kHotKeyFAQ, "显示独立的快捷回复窗口（在任何程序中）")};
}

}  // namespace velquor

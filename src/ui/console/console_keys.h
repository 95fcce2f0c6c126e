#pragma once
// The console's own keys and the key list F1 shows.
#include <QKeySequence>
#include <QString>
#include <vector>

namespace velquor {

class TFileConfig;
struct KeyHelpRow;

// Console keys, chosen clear of the global hot keys' defaults (Alt+F2, F2), of the send keys (Enter,
// Ctrl+Enter) and of the editor's own editing keys.
inline constexpr QKeyCombination kAcceptTopKey(Qt::CTRL | Qt::SHIFT | Qt::Key_A);
inline constexpr QKeyCombination kNextUnreadKey(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
inline constexpr QKeyCombination kEndChatKey(Qt::CTRL | Qt::SHIFT | Qt::Key_E);
inline constexpr QKeyCombination kResendKey(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
// Where the operator's attention goes from anywhere in the window: the list and the message editor.
inline constexpr QKeyCombination kVisitorListKey(Qt::CTRL | Qt::SHIFT | Qt::Key_L);
inline constexpr QKeyCombination kEditorKey(Qt::CTRL | Qt::SHIFT | Qt::Key_M);
inline constexpr QKeyCombination kKeyHelpKey(Qt::Key_F1);

QString KeyText(const QKeySequence& key);
// A tool tip or a placeholder followed by its key in brackets.
QString WithKey(const char* text, const QKeySequence& key);

// The console's keys, one list, for the F1 window.
std::vector<KeyHelpRow> ConsoleKeyRows();
// The global hot keys as `config` sets them.
std::vector<KeyHelpRow> HotKeyRows(const TFileConfig& config);

}  // namespace velquor

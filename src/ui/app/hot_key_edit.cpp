/*
 * Turns key presses into a shortcut number and its readable text. A press goes through
 * keyPressEvent to ShortcutOf, which maps the Qt key with VirtualKeyOf and adds the modifiers;
 * SetValue then stores the number and shows what DisplayText makes of it. The number is the state,
 * and the text is derived from it.
 */
#include "ui/app/hot_key_edit.h"

#include <QKeyEvent>

#include "app/app_config.h"

namespace velquor {

THotKeyEdit::THotKeyEdit(QWidget* parent) : QLineEdit(parent) {
  // Typing and pasting cannot edit the text, which would otherwise drift from value_.
  setReadOnly(true);
  setContextMenuPolicy(Qt::NoContextMenu);
}

void THotKeyEdit::SetValue(int value) {
  value_ = value;
  setText(DisplayText(value));
}

int THotKeyEdit::VirtualKeyOf(int key) {
  // Letters, digits and function keys are consecutive in both numberings, so an offset is enough:
  // C gives 0x41 + 2 = 0x43, F2 gives 0x70 + 1 = 0x71.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 0x41 + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0x30 + (key - Qt::Key_0);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Tab:
      return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Pause:
      return 0x13;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_PageUp:
      return 0x21;
    case Qt::Key_PageDown:
      return 0x22;
    case Qt::Key_End:
      return 0x23;
    case Qt::Key_Home:
      return 0x24;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    case Qt::Key_Insert:
      return 0x2D;
    case Qt::Key_Delete:
      return 0x2E;
  }
  return 0;
}

int THotKeyEdit::ShortcutOf(int qtKey, Qt::KeyboardModifiers modifiers) {
  int vk = VirtualKeyOf(qtKey);
  if (vk == 0) return 0;
  ShortcutParts parts;
  parts.virtualKey = vk;
  parts.shift = modifiers & Qt::ShiftModifier;
  parts.ctrl = modifiers & Qt::ControlModifier;
  parts.alt = modifiers & Qt::AltModifier;
  // A alone becomes Alt + A: 65 + 32768 = 32833. Ctrl + A keeps just Ctrl: 65 + 16384 = 16449.
  if (!parts.ctrl && !parts.alt) parts.alt = true;
  return MakeShortcut(parts);
}

QString THotKeyEdit::DisplayText(int value) {
  if (value == 0) return {};
  ShortcutParts parts = SplitShortcut(value);
  QStringList words;
  if (parts.ctrl) words << QStringLiteral("Ctrl");
  if (parts.shift) words << QStringLiteral("Shift");
  if (parts.alt) words << QStringLiteral("Alt");
  int vk = parts.virtualKey;
  QString key;
  if ((vk >= 0x41 && vk <= 0x5A) || (vk >= 0x30 && vk <= 0x39)) {
    key = QChar(vk);
  } else if (vk >= 0x70 && vk <= 0x87) {
    key = QStringLiteral("F%1").arg(vk - 0x70 + 1);
  } else {
    static const struct {
      int vk;
      const char* name;
    } kNames[] = {{0x08, "Backspace"}, {0x09, "Tab"},   {0x0D, "Enter"}, {0x13, "Pause"},
                  {0x1B, "Esc"},       {0x20, "Space"}, {0x21, "PgUp"},  {0x22, "PgDn"},
                  {0x23, "End"},       {0x24, "Home"},  {0x25, "Left"},  {0x26, "Up"},
                  {0x27, "Right"},     {0x28, "Down"},  {0x2D, "Ins"},   {0x2E, "Del"}};
    for (const auto& n : kNames) {
      if (n.vk == vk) key = QString::fromLatin1(n.name);
    }
    // A code outside the table is shown in decimal, so 0x60 reads "#96".
    if (key.isEmpty()) key = QStringLiteral("#%1").arg(vk);
  }
  words << key;
  return words.join(QStringLiteral(" + "));
}

void THotKeyEdit::keyPressEvent(QKeyEvent* event) {
  int value = ShortcutOf(event->key(), event->modifiers());
  if (value != 0) SetValue(value);
  // Accepted even when the key is unusable: value_ then stays as it was, and the press does not go
  // on to the parent, where Escape would close a dialog.
  event->accept();
}

}  // namespace velquor

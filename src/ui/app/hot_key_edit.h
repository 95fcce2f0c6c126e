#pragma once
// A box that takes a key combination and holds it as a shortcut number (low byte the virtual-key code, 8192
// Shift, 16384 Ctrl, 32768 Alt). A key typed without a modifier, or with Shift alone, is given Alt, so that a
// global hot key never swallows plain typing.
#include <QLineEdit>

namespace velquor {

class THotKeyEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit THotKeyEdit(QWidget* parent = nullptr);

  int Value() const { return value_; }
  void SetValue(int value);

  // The virtual-key code of a Qt key, 0 for keys a hot key cannot use (modifiers alone among them).
  static int VirtualKeyOf(int qtKey);
  // The shortcut number for a key press, with the Alt rule applied; 0 when the key cannot be used.
  static int ShortcutOf(int qtKey, Qt::KeyboardModifiers modifiers);
  // "Ctrl + Alt + F2"; empty for 0.
  static QString DisplayText(int value);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int value_ = 0;
};

}  // namespace velquor

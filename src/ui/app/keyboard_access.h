#pragma once
// Working the windows without a mouse and with a screen reader: names for the controls a reader would
// otherwise announce by their kind alone, and moving the keyboard focus past a control that keeps Tab for
// itself.
#include <QString>

class QWidget;

namespace velquor {

// Gives every control under `window` that has no accessible name yet the name a sighted operator reads for
// it: an icon-only button its tool tip (without the key hint in brackets), a field the label to its left in
// its grid, else its placeholder or tool tip. Controls with a name of their own keep it; tool tips stay the
// controls' descriptions. Run once the window's controls exist.
void NameControlsForReaders(QWidget* window);

// The tool tip without a trailing key hint: "关闭正在进行的对话 (Ctrl+Shift+E)" reads "关闭正在进行的对话".
QString WithoutKeyHint(const QString& tip);

// Moves the focus to the next (or previous) control of `from`'s window that takes Tab and lies outside
// `from`; false when there is none.
bool FocusNextOutside(QWidget* from, bool forward);

// Orders Tab through `window` as its panes are laid out: depth first through the widget tree, siblings
// top to bottom and then left to right, so that the focus walks one pane to its end before the next.
// Needs the window's geometry: run it when the window is shown.
void OrderTabsByLayout(QWidget* window);

}  // namespace velquor

#pragma once
// Tool tips, the tray hint and anything else that decides by itself whether its text is rich text (Qt's
// automatic text format) would render a visitor's name or a page title holding "<img ...>" as markup.
// Where the widget lets us set the format, it is set to Qt::PlainText; where it does not, the text goes
// through here.
#include <QString>

namespace velquor {

// The text as such a widget shows it literally: unchanged when Qt would not take it for markup anyway,
// otherwise as escaped rich text that keeps its line breaks and blanks.
QString AsPlainText(const QString& text);

}  // namespace velquor

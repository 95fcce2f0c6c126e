/*
 * Passes text through unchanged unless Qt would detect markup, then normalizes line ends and
 * escapes it into rich text.
 */
#include "platform/plain_text.h"

#include <QTextDocument>

namespace velquor {

QString AsPlainText(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QString lines = text;
  lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return Qt::convertFromPlainText(lines, Qt::WhiteSpacePre);
}

}  // namespace velquor

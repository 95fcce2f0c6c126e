#pragma once
// A picture the console wrote itself (a sent screen capture), shown at its own size in a window of its own:
// the transcript shows only a small copy, and the views may not open local files.
#include <QScrollArea>
#include <QString>

class QLabel;

namespace velquor {

class TPictureForm : public QScrollArea {
  Q_OBJECT
 public:
  // Opens a window owned by `owner` (closed with it, deleted when closed); null when the file cannot be
  // read as a picture.
  static TPictureForm* Open(QWidget* owner, const QString& path);

  QLabel* Picture() const { return picture_; }

 private:
  TPictureForm(QWidget* owner, const QPixmap& pixmap);
  QLabel* picture_;
};

}  // namespace velquor

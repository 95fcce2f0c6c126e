#pragma once
// The key list of F1: the console's own keys and the global hot keys as they are set, in a small window that
// a screen reader reads row by row.
#include <QDialog>
#include <QString>
#include <vector>

class QTreeWidget;

namespace velquor {

struct KeyHelpRow {
  QString keys;
  QString what;
};

class TKeyHelpForm : public QDialog {
  Q_OBJECT
 public:
  explicit TKeyHelpForm(QWidget* owner);

  void SetRows(const std::vector<KeyHelpRow>& consoleKeys, const std::vector<KeyHelpRow>& hotKeys);
  QTreeWidget* List() const { return lstKeys; }

 private:
  QTreeWidget* lstKeys = nullptr;
};

}  // namespace velquor

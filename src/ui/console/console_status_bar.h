#pragma once
// The console's status bar: the version, the site ID, the operator number, the operator's role, a free panel
// and the link to the maker's site.
#include <QStatusBar>
#include <vector>

class QLabel;

namespace velquor {

struct User;

class ConsoleStatusBar : public QStatusBar {
  Q_OBJECT
 public:
  explicit ConsoleStatusBar(QWidget* parent);

  // The panels of the logged-in operator.
  void ShowUser(const User& user);
  QLabel* Panel(int index) const { return panels_[static_cast<size_t>(index)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<QLabel*> panels_;
};

}  // namespace velquor

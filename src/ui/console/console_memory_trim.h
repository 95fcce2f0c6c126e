#pragma once
// The console runs for a whole shift: once an hour it gives the heap's free pages back to the system, so that
// what a busy hour took does not stay with the program for the rest of the day.
#include <QObject>

class QTimer;

namespace velquor {

class ConsoleMemoryTrim : public QObject {
  Q_OBJECT
 public:
  // Starts the hourly timer, which goes with `owner`.
  explicit ConsoleMemoryTrim(QObject* owner);

  QTimer* Timer() const { return timer_; }
  // What each hour does.
  static void Trim();

 private:
  QTimer* timer_ = nullptr;
};

}  // namespace velquor

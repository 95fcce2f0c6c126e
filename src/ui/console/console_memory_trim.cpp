#include "ui/console/console_memory_trim.h"

#include <malloc.h>

#include <QTimer>

namespace velquor {

ConsoleMemoryTrim::ConsoleMemoryTrim(QObject* owner) : QObject(owner), timer_(new QTimer(this)) {
  timer_->setObjectName(QStringLiteral("tmrmem"));
  timer_->setInterval(3600000);
  connect(timer_, &QTimer::timeout, this, &ConsoleMemoryTrim::Trim);
  timer_->start();
}

void ConsoleMemoryTrim::Trim() {
  malloc_trim(0);
}

}  // namespace velquor

#pragma once
// The console's road from a worker thread to the Qt main thread: a blocking queued call.
#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/main_thread_invoker.h"

namespace velquor {

class QtMainThreadInvoker : public QObject, public MainThreadInvoker {
  Q_OBJECT
 public:
  // Must be created on the main thread: its calls run in the thread it lives in.
  explicit QtMainThreadInvoker(QObject* parent = nullptr);
  ~QtMainThreadInvoker() override;

  // From the main thread itself the function runs at once, since waiting on our own event loop would hang.
  bool RunAndWait(std::function<void()> fn) override;
  void Shutdown() override;
  bool IsShutDown() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool shutDown_ = false;
};

}  // namespace velquor

#include "ui/app/qt_main_thread_invoker.h"

#include <QThread>
#include <memory>

namespace velquor {
namespace {

enum class CallState { Waiting, Running, Done, Dropped };

struct PendingCall {
  std::function<void()> fn;
  CallState state = CallState::Waiting;
};

}  // namespace

QtMainThreadInvoker::QtMainThreadInvoker(QObject* parent) : QObject(parent) {}

QtMainThreadInvoker::~QtMainThreadInvoker() {
  Shutdown();
}

bool QtMainThreadInvoker::RunAndWait(std::function<void()> fn) {
  if (!fn) return false;
  if (QThread::currentThread() == thread()) {
    if (IsShutDown()) return false;
    fn();
    return true;
  }
  auto call = std::make_shared<PendingCall>();
  call->fn = std::move(fn);
  {
    std::lock_guard lock(mutex_);
    if (shutDown_) return false;
  }
  // The call object is shared so that a late run after the waiter left finds it dropped, not dangling.
  bool posted = QMetaObject::invokeMethod(
      this,
      [this, call] {
        {
          std::lock_guard lock(mutex_);
          if (call->state != CallState::Waiting || shutDown_) return;
          call->state = CallState::Running;
        }
        call->fn();
        {
          std::lock_guard lock(mutex_);
          call->state = CallState::Done;
          call->fn = nullptr;
        }
        changed_.notify_all();
      },
      Qt::QueuedConnection);
  if (!posted) return false;
  std::unique_lock lock(mutex_);
  // A call already running finishes even when shutdown comes meanwhile: half a batch is worse than a late
  // one.
  changed_.wait(lock, [&] {
    return call->state == CallState::Done || (shutDown_ && call->state == CallState::Waiting);
  });
  if (call->state == CallState::Done) return true;
  call->state = CallState::Dropped;
  call->fn = nullptr;
  return false;
}

void QtMainThreadInvoker::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
  }
  changed_.notify_all();
}

bool QtMainThreadInvoker::IsShutDown() const {
  std::lock_guard lock(mutex_);
  return shutDown_;
}

}  // namespace velquor

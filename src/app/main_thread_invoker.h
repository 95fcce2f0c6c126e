#pragma once
// The one road from a worker thread to the main thread, where the Client, the model and every window live.
// The console implements it with a blocking queued call on the Qt event loop; tests with a plain loop.
#include <functional>

namespace velquor {

class MainThreadInvoker {
 public:
  virtual ~MainThreadInvoker() = default;
  // Runs `fn` on the main thread and blocks the caller until it has run. Returns false, without running it,
  // when the invoker has been shut down (before or while waiting).
  virtual bool RunAndWait(std::function<void()> fn) = 0;
  // Releases every waiting caller without running its function; later calls return false at once.
  virtual void Shutdown() = 0;
};

}  // namespace velquor

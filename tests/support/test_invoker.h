#pragma once
// The main-thread hand-over for tests: RunAndWait queues the function and blocks; the test's own thread runs
// queued functions by pumping.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/main_thread_invoker.h"

namespace velquor::test {

class TestInvoker : public MainThreadInvoker {
 public:
  bool RunAndWait(std::function<void()> fn) override;
  void Shutdown() override;

  // Runs what is queued, waiting up to `timeoutMs` for something to arrive; returns how many functions ran.
  int Pump(int timeoutMs);
  // Pumps until `done` holds or `timeoutMs` has passed; returns `done()`.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Call {
    std::function<void()> fn;
    bool finished = false;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Call>> queue_;
  bool shutdown_ = false;
};

}  // namespace velquor::test

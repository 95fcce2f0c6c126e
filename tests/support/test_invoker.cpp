/*
 * Hands functions from worker threads to the test's thread through one queue guarded by a mutex.
 * The worker sleeps until its call is finished or the invoker shuts down.
 */
#include "support/test_invoker.h"

#include <chrono>

namespace velquor::test {

bool TestInvoker::RunAndWait(std::function<void()> fn) {
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  std::unique_lock<std::mutex> lock(mutex_);
  if (shutdown_) return false;
  queue_.push_back(call);
  cv_.notify_all();
  // Shutdown wakes the waiter too, and the answer is then false unless its call had already
  // finished.
  cv_.wait(lock, [&] { return call->finished || shutdown_; });
  return call->finished;
}

void TestInvoker::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_ = true;
  queue_.clear();
  cv_.notify_all();
}

int TestInvoker::Pump(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue_.empty() || shutdown_; });
  int ran = 0;
  while (!queue_.empty()) {
    std::shared_ptr<Call> call = queue_.front();
    queue_.pop_front();
    // The function runs unlocked so other threads can queue meanwhile.
    lock.unlock();
    call->fn();
    lock.lock();
    call->finished = true;
    ++ran;
    cv_.notify_all();
  }
  return ran;
}

bool TestInvoker::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Slices of at most 20 ms get `done` checked again even when nothing is queued.
    Pump(static_cast<int>(std::min<long long>(left.count(), 20)));
  }
  return true;
}

}  // namespace velquor::test

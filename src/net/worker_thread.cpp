#include "net/worker_thread.h"

#include <pthread.h>

#include <chrono>

#include "app/log.h"

namespace velquor {

WorkerThread::WorkerThread(std::string name) : name_(std::move(name)) {}

WorkerThread::~WorkerThread() {
  // Derived destructors stop the thread before their members go; this is only the last safety net.
  if (thread_.joinable()) {
    RequestStop();
    thread_.join();
  }
}

void WorkerThread::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_) return;
  paused_ = false;
  if (!thread_.joinable()) {
    thread_ = std::thread([this] {
      // Named so that per-thread tools (top -H, /proc/PID/task) tell the workers apart; the kernel keeps 15
      // bytes.
      pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
      try {
        Run();
      } catch (const std::exception& e) {
        Log::Exception("Net", "[" + name_ + "] " + e.what());
      } catch (...) {
        Log::Exception("Net", "[" + name_ + "] Catch ... Exception");
      }
    });
  }
  cv_.notify_all();
}

void WorkerThread::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = true;
  cv_.notify_all();
}

void WorkerThread::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  OnStopRequested();
}

void WorkerThread::StopAndJoin() {
  RequestStop();
  std::call_once(joined_, [this] {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();
  });
}

void WorkerThread::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  workPending_ = true;
  cv_.notify_all();
}

bool WorkerThread::StopRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

bool WorkerThread::Paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

bool WorkerThread::Sleep(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return stop_ || paused_; });
  cv_.wait(lock, [this] { return stop_ || !paused_; });
  wakeUps_.fetch_add(1, std::memory_order_relaxed);
  return !stop_;
}

bool WorkerThread::WaitForWork() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return stop_ || (workPending_ && !paused_); });
  // Cleared before the caller looks at its queue: an item pushed from here on wakes the next wait.
  workPending_ = false;
  wakeUps_.fetch_add(1, std::memory_order_relaxed);
  return !stop_;
}

bool WorkerThread::SleepIgnoringPause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return stop_; });
  wakeUps_.fetch_add(1, std::memory_order_relaxed);
  return !stop_;
}

}  // namespace velquor

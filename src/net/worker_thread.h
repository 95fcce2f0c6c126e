#pragma once
// A worker thread that is created paused, can be paused and resumed at its waits, and is stopped at once:
// a stop wakes every wait of the worker (and, through OnStopRequested, a transfer in flight). Workers that
// serve a queue sleep until the queue wakes them; nothing wakes an idle worker on a timer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace velquor {

class WorkerThread {
 public:
  explicit WorkerThread(std::string name);
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Lets the worker run: the first call starts the thread, later ones lift a pause. Pauses do not nest.
  void Resume();
  // Takes effect at the worker's next wait; an exchange under way finishes first.
  void Pause();
  // Asks the worker to stop and wakes it wherever it waits. Any thread.
  void RequestStop();
  // RequestStop, then waits for the thread to end. Safe to call more than once.
  void StopAndJoin();

  // Tells the worker that its queue has work. Any thread; a wake before the worker waits is not lost.
  void Wake();

  bool StopRequested() const;
  bool Paused() const;
  const std::string& Name() const { return name_; }
  // How many of the worker's waits have ended so far (wake-ups, time-outs, pauses lifted, the stop). For
  // diagnostics: an idle worker's count stands still.
  std::uint64_t WakeUps() const { return wakeUps_.load(std::memory_order_relaxed); }

 protected:
  // The worker's loop; returns when StopRequested().
  virtual void Run() = 0;
  // Sleeps `ms`; a pause ends the sleep and holds the worker until it is resumed. False when asked to stop.
  bool Sleep(int ms);
  // Waits for a Wake() (or one that came since the last wait) while not paused. False when asked to stop.
  bool WaitForWork();
  // Sleeps `ms` without honouring a pause (a wait between attempts of one exchange). False when asked to
  // stop.
  bool SleepIgnoringPause(int ms);
  // Called on the stopping thread after the stop flag is set, to interrupt blocking work.
  virtual void OnStopRequested() {}

 private:
  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool paused_ = true;
  bool workPending_ = false;
  std::atomic<std::uint64_t> wakeUps_{0};
  std::thread thread_;
  std::once_flag joined_;
};

}  // namespace velquor

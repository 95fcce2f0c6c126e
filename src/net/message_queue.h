#pragma once
// A locked first-in first-out list of packets that owns what it holds. Each operation takes the lock once;
// nothing is ever sent, parsed or destroyed under it. A push tells the queue's consumer, after the lock is
// released, so that the consumer sleeps until there is work instead of looking at an empty queue on a timer.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velquor {

struct InPacket;
class OutPacket;

template <typename T>
class MessageQueue {
 public:
  using Ptr = std::unique_ptr<T>;

  // Called after every push that added an item. Set it before any thread uses the queue; whoever it reaches
  // must outlive the last push.
  void SetOnPush(std::function<void()> onPush) { onPush_ = std::move(onPush); }

  void Push(Ptr item) {
    if (!item) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
    }
    if (onPush_) onPush_();
  }
  void PushAll(std::vector<Ptr>&& list) {
    bool added = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Ptr& p : list)
        if (p) {
          items_.push_back(std::move(p));
          added = true;
        }
    }
    list.clear();
    if (added && onPush_) onPush_();
  }
  // Appends every queued item to `list`, in order, and empties the queue; ownership passes to the taker.
  void TakeAll(std::vector<Ptr>& list) {
    std::vector<Ptr> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken.swap(items_);
    }
    for (Ptr& p : taken) list.push_back(std::move(p));
  }
  void Clear() {
    std::vector<Ptr> doomed;
    std::lock_guard<std::mutex> lock(mutex_);
    doomed.swap(items_);
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Ptr> items_;
  std::function<void()> onPush_;
};

using InQueue = MessageQueue<InPacket>;
using OutQueue = MessageQueue<OutPacket>;

}  // namespace velquor

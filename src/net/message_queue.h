#pragma once
// A locked first-in first-out list of packets that owns what it holds. Each operation takes the lock once;
// nothing is ever sent, parsed or destroyed under it.
#include <memory>
#include <mutex>
#include <vector>

namespace velquor {

class InPacket;
class OutPacket;

template <typename T>
class MessageQueue {
 public:
  using Ptr = std::unique_ptr<T>;

  void Push(Ptr item) {
    if (!item) return;
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
  }
  void PushAll(std::vector<Ptr>&& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Ptr& p : list)
      if (p) items_.push_back(std::move(p));
    list.clear();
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
};

using InQueue = MessageQueue<InPacket>;
using OutQueue = MessageQueue<OutPacket>;

}  // namespace velquor

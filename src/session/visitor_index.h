#pragma once
// The Client's look-up tables over its visitors. With tens of thousands of visitors a look-up per event must
// not chase a chain of heap nodes: both tables keep their entries in one open-addressing array, so an event
// reads one slot and then the visitor itself, however long the list is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "session/visitor.h"

namespace velquor {

// A set of visitor addresses. Only the addresses are looked at, never the visitors: a window may hold a
// pointer to a visitor that is gone.
class VisitorSet {
 public:
  void Clear(size_t expected = 0);
  // False when it was there already.
  bool Insert(const Visitor* visitor);
  // False when it was not there.
  bool Erase(const Visitor* visitor);
  bool Contains(const Visitor* visitor) const;
  size_t size() const { return size_; }
  // Calls `f(const Visitor*)` for every address, in no particular order.
  template <class F>
  void ForEach(const F& f) const {
    for (const Visitor* visitor : slots_) {
      if (visitor != nullptr) f(visitor);
    }
  }

 private:
  size_t Home(const Visitor* visitor) const;
  void Grow();

  std::vector<const Visitor*> slots_;  // nullptr: free
  size_t size_ = 0;
};

// Every visitor of a list by vid. Visitors sharing a vid (rare) are kept in list order, so a look-up answers
// with the first of them that meets the caller's condition.
class VidIndex {
 public:
  // Forgets every visitor without reading any of them.
  void Clear(size_t expected = 0);
  // Adds a visitor that stands before (`atFront`) or after every other visitor of its vid in the list.
  void Add(Visitor* visitor, bool atFront);
  // Removes a visitor that was added and is still alive (its vid is read).
  void Remove(const Visitor* visitor);

  // The first visitor of the vid, in list order, for which `condition(const Visitor&)` holds.
  template <class Condition>
  Visitor* Find(std::string_view vid, const Condition& condition) const {
    const Slot* slot = SlotOf(vid);
    if (slot == nullptr) return nullptr;
    if (!slot->shared) return condition(*slot->visitor) ? slot->visitor : nullptr;
    for (Visitor* visitor : shared_.find(std::string(vid))->second) {
      if (condition(*visitor)) return visitor;
    }
    return nullptr;
  }
  // Calls `f(Visitor*)` for every visitor of the vid, in list order.
  template <class F>
  void ForEach(std::string_view vid, const F& f) const {
    const Slot* slot = SlotOf(vid);
    if (slot == nullptr) return;
    if (!slot->shared) return f(slot->visitor);
    for (Visitor* visitor : shared_.find(std::string(vid))->second) f(visitor);
  }
  // Hints that the vid will be looked up soon: the first asks for its slot, the second (once the slot is at
  // hand) for the visitor the slot names. Neither changes anything.
  void PrefetchSlot(std::string_view vid) const {
    if (vid.empty() || slots_.empty()) return;
    __builtin_prefetch(&slots_[Hash(vid) & (slots_.size() - 1)]);
  }
  void PrefetchVisitor(std::string_view vid) const {
    if (vid.empty() || slots_.empty()) return;
    const uint32_t hash = Hash(vid);
    const Slot& slot = slots_[hash & (slots_.size() - 1)];
    if (slot.visitor == nullptr || slot.hash != hash) return;
    // The fields events use first (see Visitor) take up the first lines of the object.
    const char* at = reinterpret_cast<const char*>(slot.visitor);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
    __builtin_prefetch(at + 128);
  }
  // False when no vid added since the last Clear has this first byte and length, without touching the table:
  // departures try every piece of their text, and most pieces fail here.
  bool MayHold(std::string_view vid) const {
    if (vid.empty()) return false;
    return (shapes_[static_cast<unsigned char>(vid[0])] >> LengthBit(vid.size())) & 1u;
  }
  // No vid added since the last Clear is longer.
  size_t MaxLength() const { return maxLength_; }
  size_t size() const { return size_; }

 private:
  struct Slot {
    Visitor* visitor = nullptr;  // the first of the vid in list order; nullptr: free
    uint32_t hash = 0;
    bool shared = false;  // more visitors have this vid: `shared_` holds them all
  };
  static uint32_t Hash(std::string_view vid);
  static unsigned LengthBit(size_t length) { return length < 63 ? static_cast<unsigned>(length) : 63u; }
  const Slot* SlotOf(std::string_view vid) const;
  Slot* SlotOf(std::string_view vid) { return const_cast<Slot*>(std::as_const(*this).SlotOf(vid)); }
  void Grow();
  void EraseSlot(size_t at);

  std::vector<Slot> slots_;
  size_t size_ = 0;
  std::unordered_map<std::string, std::vector<Visitor*>> shared_;
  uint64_t shapes_[256] = {};
  size_t maxLength_ = 0;
};

}  // namespace velquor

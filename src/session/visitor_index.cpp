/*
 * Implements two open-addressing hash tables with linear probing, one keyed by visitor address and
 * one by vid. A search starts at the key's home slot and walks on, wrapping at the end, until it
 * meets the key or a free slot. Growth before an insertion keeps free slots available, so every
 * walk ends; erasing closes the gap instead of leaving a marker. The vid table reads vids through
 * the stored pointers, so an indexed visitor must stay alive with its vid unchanged until it is
 * removed or the table is cleared.
 */
#include "session/visitor_index.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

namespace velquor {

namespace {

// Tables stay at most half full, so a probe rarely leaves the slot's cache line.
size_t CapacityFor(size_t entries) {
  // A power of two, so that `& (size - 1)` can replace a modulo: 0 entries give 16 slots, 10 give
  // bit_ceil(21) = 32.
  return std::max<size_t>(16, std::bit_ceil(entries * 2 + 1));
}

// Whether `home` lies cyclically in (`gap`, `at`]: an entry there may not move back into the gap.
bool StaysPut(size_t home, size_t gap, size_t at) {
  // The second case is a range that wraps: with 16 slots, gap 14 and at 1, homes 15, 0 and 1 stay
  // while home 14 moves back.
  return gap <= at ? (gap < home && home <= at) : (gap < home || home <= at);
}

}  // namespace

// ---- VisitorSet ----------------------------------------------------------------------------------------

void VisitorSet::Clear(size_t expected) {
  slots_.assign(CapacityFor(expected), nullptr);
  size_ = 0;
}

size_t VisitorSet::Home(const Visitor* visitor) const {
  // Heap addresses differ mostly in their middle bits; the multiplication spreads them over the top ones.
  const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(visitor)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(mixed >> 32) & (slots_.size() - 1);
}

bool VisitorSet::Contains(const Visitor* visitor) const {
  if (visitor == nullptr || slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(visitor);; i = (i + 1) & mask) {
    if (slots_[i] == visitor) return true;
    if (slots_[i] == nullptr) return false;
  }
}

bool VisitorSet::Insert(const Visitor* visitor) {
  if (visitor == nullptr) return false;
  // Also makes the first table when there is none yet. With 16 slots the ninth entry triggers
  // growth, as 18 > 16, and the new table has 32.
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(visitor);; i = (i + 1) & mask) {
    if (slots_[i] == visitor) return false;
    if (slots_[i] == nullptr) {
      slots_[i] = visitor;
      ++size_;
      return true;
    }
  }
}

bool VisitorSet::Erase(const Visitor* visitor) {
  if (visitor == nullptr || slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  size_t gap = Home(visitor);
  while (slots_[gap] != visitor) {
    if (slots_[gap] == nullptr) return false;
    gap = (gap + 1) & mask;
  }
  // Entries after the gap that probed past it move back, so no search stops early at the freed slot.
  for (size_t at = (gap + 1) & mask; slots_[at] != nullptr; at = (at + 1) & mask) {
    if (StaysPut(Home(slots_[at]), gap, at)) continue;
    slots_[gap] = slots_[at];
    gap = at;
  }
  slots_[gap] = nullptr;
  --size_;
  return true;
}

void VisitorSet::Grow() {
  std::vector<const Visitor*> old(CapacityFor(size_ + 1), nullptr);
  old.swap(slots_);
  size_ = 0;
  for (const Visitor* visitor : old) {
    // The new table already has room for one entry more than the old one held, so these insertions
    // cannot grow it again.
    if (visitor != nullptr) Insert(visitor);
  }
}

// ---- VidIndex ------------------------------------------------------------------------------------------

uint32_t VidIndex::Hash(std::string_view vid) {
  const size_t h = std::hash<std::string_view>{}(vid);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

void VidIndex::Clear(size_t expected) {
  slots_.assign(CapacityFor(expected), Slot{});
  size_ = 0;
  shared_.clear();
  std::fill(std::begin(shapes_), std::end(shapes_), 0);
  maxLength_ = 0;
}

const VidIndex::Slot* VidIndex::SlotOf(std::string_view vid) const {
  if (slots_.empty()) return nullptr;
  const uint32_t hash = Hash(vid);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.visitor == nullptr) return nullptr;
    // Comparing the stored hash first avoids reading a visitor whose vid cannot match.
    if (slot.hash == hash && slot.visitor->vid == vid) return &slot;
  }
}

void VidIndex::Add(Visitor* visitor, bool atFront) {
  const std::string& vid = visitor->vid;
  // One row per first byte, one bit per length: a four-character vid sets bit 4, and lengths of 63
  // or more share bit 63. Remove leaves these bits and the maximum length alone, so MayHold can
  // answer true for a vid that is gone but not false for one still held.
  if (!vid.empty()) shapes_[static_cast<unsigned char>(vid[0])] |= uint64_t{1} << LengthBit(vid.size());
  maxLength_ = std::max(maxLength_, vid.size());
  if (Slot* slot = SlotOf(vid)) {
    std::vector<Visitor*>& same = shared_[vid];
    // The first duplicate starts the list with the visitor the slot already names. If A is held,
    // adding B at the back gives [A, B]; adding C at the front then gives [C, A, B] and the slot
    // names C.
    if (!slot->shared) same.assign(1, slot->visitor);
    slot->shared = true;
    if (atFront) {
      same.insert(same.begin(), visitor);
      slot->visitor = visitor;
    } else {
      same.push_back(visitor);
    }
    // No slot was taken, so `size_` counts distinct vids rather than visitors.
    return;
  }
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const uint32_t hash = Hash(vid);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].visitor != nullptr) i = (i + 1) & mask;
  slots_[i] = Slot{visitor, hash, false};
  ++size_;
}

void VidIndex::Remove(const Visitor* visitor) {
  Slot* slot = SlotOf(visitor->vid);
  if (slot == nullptr) return;
  if (!slot->shared) {
    // Another visitor may hold this vid; its entry must stay.
    if (slot->visitor == visitor) EraseSlot(static_cast<size_t>(slot - slots_.data()));
    return;
  }
  auto same = shared_.find(visitor->vid);
  std::vector<Visitor*>& list = same->second;
  list.erase(std::remove(list.begin(), list.end(), visitor), list.end());
  // SlotOf reads the vid through this pointer, so it must not keep naming the removed visitor.
  slot->visitor = list.front();
  if (list.size() == 1) {
    slot->shared = false;
    shared_.erase(same);
  }
}

void VidIndex::EraseSlot(size_t gap) {
  const size_t mask = slots_.size() - 1;
  for (size_t at = (gap + 1) & mask; slots_[at].visitor != nullptr; at = (at + 1) & mask) {
    // The home comes from the stored hash, so closing the gap reads no visitor.
    if (StaysPut(slots_[at].hash & mask, gap, at)) continue;
    slots_[gap] = slots_[at];
    gap = at;
  }
  slots_[gap] = Slot{};
  --size_;
}

void VidIndex::Grow() {
  // The stored hashes place every entry again without reading a visitor.
  std::vector<Slot> old(CapacityFor(size_ + 1));
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.visitor == nullptr) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].visitor != nullptr) i = (i + 1) & mask;
    // Entries only change place and their vids are distinct, so nothing is compared and `size_`
    // stays as it is.
    slots_[i] = slot;
  }
}

}  // namespace velquor

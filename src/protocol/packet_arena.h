#pragma once
// Storage for the packets of one reply body. A network thread parses a body into up to thousands of packets,
// and the main thread deletes them one by one after handling them, all within the same batch: the packets
// are placed side by side in a few blocks that also hold the body their contents point into, and the whole
// goes at once when the last of them is deleted. One heap allocation (and one free, on another thread) per
// packet cost more than the parse of its frame.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace velquor {

class PacketArena {
 public:
  PacketArena(const PacketArena&) = delete;
  PacketArena& operator=(const PacketArena&) = delete;

  // Memory for one packet of `size` bytes: in the arena open on this thread, else on the heap. Freed by
  // Free whatever its origin. Used by InPacket's operator new and delete only. The common case, room in the
  // open arena's block, is inline: it is met once per frame.
  static void* Allocate(size_t size) {
    PacketArena* const arena = open_;
    if (arena != nullptr && Need(size) <= arena->left_) return arena->Place(size);
    return AllocateElsewhere(size);
  }
  static void Free(void* packet) noexcept;
  // Room for `size` bytes of text that the packet at `packet`, the last one placed in the arena open on this
  // thread, decodes for itself (an escaped message): it lives as long as the packet. nullptr for any other
  // packet, which keeps such text itself.
  static char* PlaceText(const void* packet, size_t size);

 private:
  friend class PacketArenaScope;
  friend struct PendingFrees;
  explicit PacketArena(std::string body);
  ~PacketArena();

  // Before every packet: where it came from. Sixteen bytes keep the packet as aligned as the heap would.
  struct alignas(16) Origin {
    PacketArena* arena;
  };
  static constexpr size_t Need(size_t size) {
    return sizeof(Origin) + ((size + alignof(Origin) - 1) & ~(alignof(Origin) - 1));
  }
  static void* AllocateElsewhere(size_t size);
  // Room for a packet in the current block, which has it.
  void* Place(size_t size) {
    auto* origin = reinterpret_cast<Origin*>(next_);
    origin->arena = this;
    const size_t need = Need(size);
    next_ += need;
    left_ -= need;
    // While open the arena is this thread's alone (its packets have not been handed to anyone yet), so the
    // count needs no atomic increment; the hand-over of the packets publishes it.
    holds_.store(holds_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    lastPlaced_ = origin + 1;
    return origin + 1;
  }
  void AddBlock(size_t atLeast);

  // The arena packets made on this thread go to, if any; set by PacketArenaScope.
  static constinit thread_local PacketArena* open_;
  // Gives up holds: the arena's own while it is open, or those of packets freed.
  void Release(size_t holds) noexcept;

  std::string body_;
  // The open scope's hold plus one per packet placed and not yet freed.
  std::atomic<size_t> holds_{1};
  // Blocks in a chain, newest first; each starts with the pointer to the one before.
  std::byte* blocks_ = nullptr;
  const void* lastPlaced_ = nullptr;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  size_t nextBlockSize_;
};

// While a scope is alive, packets made on its thread are placed in its arena; an inner scope hides an outer
// one until it ends.
class PacketArenaScope {
 public:
  // Takes over the body; its bytes stay where Body() shows them until the last packet of it is gone.
  explicit PacketArenaScope(std::string body);
  ~PacketArenaScope();
  PacketArenaScope(const PacketArenaScope&) = delete;
  PacketArenaScope& operator=(const PacketArenaScope&) = delete;

  std::string_view Body() const { return arena_->body_; }

 private:
  PacketArena* arena_;
  PacketArena* outer_;
};

}  // namespace velquor

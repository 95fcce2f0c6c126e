#include "protocol/packet_arena.h"

#include <algorithm>
#include <new>
#include <utility>

namespace velquor {

constinit thread_local PacketArena* PacketArena::open_ = nullptr;

namespace {

constexpr size_t kMinBlock = 1024;
// Below the heap's threshold for mapping blocks of their own: a block mapped and unmapped per reply would
// cost a page fault per page at every reply.
constexpr size_t kMaxBlock = 64 * 1024;

constexpr size_t RoundUp(size_t size) {
  return (size + 15) & ~size_t{15};
}

}  // namespace

// The packets a thread frees are given back to their arena in one go per run of packets of the same arena:
// the main thread deletes a reply's packets one after another, and an atomic decrement for each of
// thousands of them, each a full barrier, cost more than the rest of the free.
struct PendingFrees {
  PacketArena* arena = nullptr;
  size_t count = 0;

  ~PendingFrees() { Flush(); }

  void Add(PacketArena* of) noexcept {
    if (of != arena) {
      Flush();
      arena = of;
    }
    ++count;
    // This thread has freed every packet still counted (and the arena is closed): give it back now rather
    // than keep a reply's memory until some other packet is freed here. Another thread's frees only lower
    // the count, so a value read late can only delay this.
    if (count == arena->holds_.load(std::memory_order_relaxed)) Flush();
  }

  void Flush() noexcept {
    if (arena == nullptr) return;
    PacketArena* const of = arena;
    const size_t holds = count;
    arena = nullptr;
    count = 0;
    of->Release(holds);
  }
};

namespace {
thread_local PendingFrees tPendingFrees;
}  // namespace

PacketArena::PacketArena(std::string body)
    : body_(std::move(body)),
      // Packets take about as many bytes as the frames they are cut from.
      nextBlockSize_(std::clamp(body_.size(), kMinBlock, kMaxBlock)) {}

PacketArena::~PacketArena() {
  while (blocks_ != nullptr) {
    std::byte* previous = *reinterpret_cast<std::byte**>(blocks_);
    ::operator delete(blocks_);
    blocks_ = previous;
  }
}

void PacketArena::AddBlock(size_t atLeast) {
  const size_t size = std::max(nextBlockSize_, atLeast + sizeof(Origin));
  auto* block = static_cast<std::byte*>(::operator new(size));
  *reinterpret_cast<std::byte**>(block) = blocks_;
  blocks_ = block;
  // The chain pointer takes one Origin's room, so what follows stays aligned.
  next_ = block + sizeof(Origin);
  left_ = size - sizeof(Origin);
  nextBlockSize_ = std::min(nextBlockSize_ * 2, kMaxBlock);
}

char* PacketArena::PlaceText(const void* packet, size_t size) {
  PacketArena* const arena = open_;
  if (arena == nullptr || arena->lastPlaced_ != packet) return nullptr;
  // The packet holds the arena already; the text needs no hold of its own.
  const size_t need = RoundUp(size);
  if (need > arena->left_) arena->AddBlock(need);
  auto* text = reinterpret_cast<char*>(arena->next_);
  arena->next_ += need;
  arena->left_ -= need;
  return text;
}

void PacketArena::Release(size_t holds) noexcept {
  if (holds_.fetch_sub(holds, std::memory_order_acq_rel) == holds) delete this;
}

void* PacketArena::AllocateElsewhere(size_t size) {
  if (open_ != nullptr) {
    open_->AddBlock(Need(size));
    return open_->Place(size);
  }
  auto* origin = static_cast<Origin*>(::operator new(sizeof(Origin) + size));
  origin->arena = nullptr;
  return origin + 1;
}

void PacketArena::Free(void* packet) noexcept {
  if (packet == nullptr) return;
  Origin* origin = static_cast<Origin*>(packet) - 1;
  if (origin->arena != nullptr) {
    tPendingFrees.Add(origin->arena);
  } else {
    ::operator delete(origin);
  }
}

PacketArenaScope::PacketArenaScope(std::string body)
    : arena_(new PacketArena(std::move(body))), outer_(PacketArena::open_) {
  PacketArena::open_ = arena_;
}

PacketArenaScope::~PacketArenaScope() {
  PacketArena::open_ = outer_;
  // A packet given up during the parse (its frame failed) is not left waiting on this thread.
  if (tPendingFrees.arena == arena_) tPendingFrees.Flush();
  arena_->Release(1);
}

}  // namespace velquor

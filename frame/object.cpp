#include "frame/object.h"

#include "frame/memory.h"

namespace frame {
namespace {

std::atomic<long> g_live{0};

// Nested destructions up to this depth run in place, so the order in which a teardown releases
// things is the order of its steps; deeper ones wait in a per-thread FIFO for the outermost
// destruction, which keeps the stack flat whatever chain of library objects is released.
constexpr unsigned kNestedDepth = 32;

struct Pending {
  void* object;
  detail::Destroy destroy;
};

struct Deferred {
  unsigned depth;
  Pending* items;
  std::size_t head, tail, capacity;
};

thread_local Deferred t_deferred;

bool push(Deferred& d, Pending p) noexcept {
  if (d.tail == d.capacity) {
    if (d.head > 0) {  // slide the live part down before growing
      for (std::size_t i = d.head; i < d.tail; ++i) d.items[i - d.head] = d.items[i];
      d.tail -= d.head;
      d.head = 0;
    }
    if (d.tail == d.capacity) {
      const std::size_t capacity = d.capacity ? d.capacity * 2 : 256;
      void* grown = memory::resize(d.items, d.capacity * sizeof(Pending), capacity * sizeof(Pending));
      if (!grown) return false;
      d.items = static_cast<Pending*>(grown);
      d.capacity = capacity;
    }
  }
  d.items[d.tail++] = p;
  return true;
}

}  // namespace

long live_objects() noexcept { return g_live.load(std::memory_order_acquire); }

namespace detail {

void object_created() noexcept { g_live.fetch_add(1, std::memory_order_relaxed); }
void object_destroyed() noexcept { g_live.fetch_sub(1, std::memory_order_release); }

void reclaim(void* object, Destroy destroy) noexcept {
  Deferred& d = t_deferred;
  // Under memory pressure the queue cannot grow; destroying in place is still correct.
  if (d.depth >= kNestedDepth && push(d, {object, destroy})) return;
  ++d.depth;
  destroy(object);
  if (d.depth == 1) {
    while (d.head < d.tail) {
      const Pending next = d.items[d.head++];
      next.destroy(next.object);
    }
    memory::release(d.items, d.capacity * sizeof(Pending));
    d.items = nullptr;
    d.head = d.tail = d.capacity = 0;
  }
  --d.depth;
}

void* allocate(std::size_t size) noexcept { return memory::allocate(size); }
void deallocate(void* p, std::size_t size) noexcept { memory::release(p, size); }

}  // namespace detail
}  // namespace frame

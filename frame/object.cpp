#include "frame/object.h"

#include <winternl.h>

#include <cstdint>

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
std::atomic<long> g_deferred{0};  // pending destructions over all threads

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 misreads mingw-w64's fs-segment read behind NtCurrentTeb as an out-of-bounds access.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif

// The nesting depth of destructions on this thread. It is read on every destruction, so it lives
// in a TLS slot read straight from the thread block rather than in emulated thread-local storage.
class Depth {
 public:
  std::uintptr_t get() const noexcept {
    if (index_ < 64) return reinterpret_cast<std::uintptr_t>(NtCurrentTeb()->TlsSlots[index_]);
    return index_ == TLS_OUT_OF_INDEXES ? t_deferred.depth : reinterpret_cast<std::uintptr_t>(TlsGetValue(index_));
  }
  void set(std::uintptr_t depth) noexcept {
    if (index_ < 64) {
      NtCurrentTeb()->TlsSlots[index_] = reinterpret_cast<void*>(depth);
    } else if (index_ == TLS_OUT_OF_INDEXES) {
      t_deferred.depth = static_cast<unsigned>(depth);
    } else {
      TlsSetValue(index_, reinterpret_cast<void*>(depth));
    }
  }

 private:
  const DWORD index_ = TlsAlloc();
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Depth& depth() noexcept {
  static Depth d;
  return d;
}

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
  g_deferred.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

long live_objects() noexcept { return g_live.load(std::memory_order_acquire); }

namespace detail {

void object_created() noexcept { g_live.fetch_add(1, std::memory_order_relaxed); }
void object_destroyed() noexcept { g_live.fetch_sub(1, std::memory_order_release); }

void reclaim(void* object, Destroy destroy) noexcept {
  Depth& depth = frame::depth();
  const std::uintptr_t level = depth.get();
  // Under memory pressure the queue cannot grow; destroying in place is still correct.
  if (level >= kNestedDepth && push(t_deferred, {object, destroy})) return;
  depth.set(level + 1);
  destroy(object);
  if (level == 0 && g_deferred.load(std::memory_order_relaxed) != 0) {
    Deferred& d = t_deferred;
    while (d.head < d.tail) {
      const Pending next = d.items[d.head++];
      g_deferred.fetch_sub(1, std::memory_order_relaxed);
      next.destroy(next.object);
    }
    if (d.items) {
      memory::release(d.items, d.capacity * sizeof(Pending));
      d.items = nullptr;
      d.head = d.tail = d.capacity = 0;
    }
  }
  depth.set(level);
}

void* allocate(std::size_t size) noexcept { return memory::allocate(size); }
void deallocate(void* p, std::size_t size) noexcept { memory::release(p, size); }

}  // namespace detail
}  // namespace frame

#include "frame/object.h"

#include <cstdint>

#include "frame/memory.h"
#include "frame/thread_slot.h"

namespace frame {
namespace {

// Nested destructions up to this depth run in place, so the order in which a teardown releases
// things is the order of its steps; deeper ones wait in a per-thread FIFO for the outermost
// destruction, which keeps the stack flat whatever chain of library objects is released.
constexpr unsigned kNestedDepth = 32;

struct Pending {
  void* object;
  detail::Destroy destroy;
};

// The destructions running on one thread. It lives on the stack of the outermost one, and the
// thread's slot points at it while that runs (null otherwise), so a thread that never destroys
// anything, or has finished, owns nothing of the module's.
struct Context {
  unsigned depth;  // destructions running on this thread
  Pending* items;  // the FIFO of those waiting for the outermost one
  std::size_t head, tail, capacity;
};

// The thread's running destructions: set while the outermost one runs, null otherwise.
ThreadSlot g_slot;

inline Context* current() noexcept { return static_cast<Context*>(g_slot.get()); }

bool push(Context& c, Pending p) noexcept {
  if (c.tail == c.capacity) {
    if (c.head > 0) {  // slide the live part down before growing
      for (std::size_t i = c.head; i < c.tail; ++i) c.items[i - c.head] = c.items[i];
      c.tail -= c.head;
      c.head = 0;
    }
    if (c.tail == c.capacity) {
      const std::size_t capacity = c.capacity ? c.capacity * 2 : 256;
      void* grown = memory::resize(c.items, c.capacity * sizeof(Pending), capacity * sizeof(Pending));
      if (!grown) return false;
      c.items = static_cast<Pending*>(grown);
      c.capacity = capacity;
    }
  }
  c.items[c.tail++] = p;
  return true;
}

// The first destruction on the thread: it runs, then whatever was queued meanwhile, in order.
void reclaim_outermost(void* object, detail::Destroy destroy) noexcept {
  const DWORD index = g_slot.take();
  Context context{1, nullptr, 0, 0, 0};
  if (!ThreadSlot::set(index, &context)) {  // no slot at all: every destruction runs in place
    destroy(object);
    return;
  }
  destroy(object);
  while (context.head < context.tail) {
    const Pending next = context.items[context.head++];
    next.destroy(next.object);
  }
  if (context.items) memory::release(context.items, context.capacity * sizeof(Pending));
  ThreadSlot::set(index, nullptr);
}

}  // namespace

long live_objects() noexcept { return memory::objects_in_use(); }

namespace detail {

void reclaim(void* object, Destroy destroy) noexcept {
  Context* context = current();
  if (!context) return reclaim_outermost(object, destroy);
  // Under memory pressure the queue cannot grow; destroying in place is still correct.
  if (context->depth >= kNestedDepth && push(*context, {object, destroy})) return;
  ++context->depth;
  destroy(object);
  --context->depth;
}

bool attach_thread_slot() noexcept { return g_slot.take() != TLS_OUT_OF_INDEXES; }

void detach_thread_slot() noexcept { g_slot.give_back(); }

void* allocate(std::size_t size) noexcept { return memory::allocate(size, memory::Use::objects); }
void deallocate(void* p, std::size_t size) noexcept { memory::release(p, size, memory::Use::objects); }

}  // namespace detail
}  // namespace frame

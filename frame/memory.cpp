#include "frame/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/slim_lock.h"
#include "frame/thread_slot.h"

namespace frame::memory {
namespace {

// Small blocks (objects: links, nodes, containers; keys; small general blocks) come from the pools
// of the thread that asks: each thread has a heap of its own, found through a thread slot, and
// allocates and releases on it with no lock and no interlocked operation.
//
// A heap carves its blocks out of 64 KiB chunks of its own, straight from the platform's virtual
// memory, so a chunk is aligned to its size (the allocation granularity) and a block finds its
// chunk by masking its address. One chunk serves one size class of one use; the chunk's header
// fills the first cache line, so blocks of 64 bytes lie on whole lines, and no two threads ever
// share a line. Each chunk keeps its own free list and the count of its blocks in use.
//
// A chunk that becomes wholly free goes back to the process, but for the ones the heap keeps for
// reuse and the one each size class allocates from, so a steady workload does not churn. How many
// it keeps follows what it did last: its chunks in use rise and fall, and a fall keeps as many
// as the fall before it gave up (a few at least, and never more than kMaxSwing), since a workload
// that swung that far once is likely to swing that far again; a peak that does not come back
// gives its memory back on its own fall. What the cache holds beyond that is trimmed when the next
// rise begins.
//
// Foreign releases: a block released on a thread other than its heap's goes on the heap's
// remote list (one compare-and-swap, off the common path); the heap takes such blocks back when
// one of its size classes runs out of room and when its thread ends.
//
// The live-object count: each heap counts the object blocks allocated on it less those released
// on its thread (a foreign release lowers the count of the thread that releases), written only by
// its own thread; the module's count is the sum over heaps, asked for rarely (DllCanUnloadNow).
//
// Thread end: a heap whose blocks are all free goes back to the process with its chunks; one with
// blocks still in use is left for the next thread that needs a heap to adopt (with its count).
//
// What the heaps share: the registry of heaps, under a slim lock, written when a thread takes or
// leaves a heap; the remote lists; and, in the test build, the quarantine and its lock.
constexpr std::size_t kGranule = 8;
constexpr std::size_t kPooledMax = 128;
constexpr std::size_t kClasses = kPooledMax / kGranule;
constexpr std::size_t kUses = 3;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kLine = 64;
constexpr unsigned kCachedChunks = 16;  // wholly free chunks a heap keeps for reuse, at least
// and at most, over that, what the last fall gave up: 32 MiB of a 32-bit address space, 128 MiB
constexpr unsigned kMaxSwing = static_cast<unsigned>((sizeof(void*) == 4 ? 32u : 128u) * 1024 * 1024 / kChunk);

struct FreeBlock {
  FreeBlock* next;
};

struct Heap;

struct alignas(kLine) Chunk {
  Heap* owner;
  Chunk* prev;  // in its size class's list of chunks with room
  Chunk* next;
  Chunk* all_prev;  // in its heap's list of all its chunks
  Chunk* all_next;
  FreeBlock* free;
  char* carve;  // the unused tail
  std::uint32_t used;
  std::uint16_t block;
  std::uint8_t size_class;
  bool listed;  // in its size class's list (it has room, or had at its last look)
};
static_assert(sizeof(Chunk) == kLine, "the chunk header fills one cache line");

struct alignas(kLine) Heap {
  Chunk* rooms[kUses * kClasses];  // per size class, the chunks with room; allocations take the first
  Chunk* all;                      // every chunk in use
  Chunk* cache;                    // wholly free chunks kept for reuse, linked by `next`
  unsigned cached;
  unsigned chunks;  // in use (on `all`): rising while new chunks are taken, falling while retired
  unsigned peak;    // of this rise
  unsigned trough;  // of this fall
  unsigned swing;   // what the last whole fall gave up: peak less trough
  bool rising;
  std::atomic<long> objects;  // see the top of the file
  DWORD thread;               // 0 once its thread has ended, until a thread adopts it
  Heap* registry_prev;
  Heap* registry_next;
  alignas(kLine) std::atomic<FreeBlock*> remote;  // released on other threads, to be taken back
};

ThreadSlot g_heap_slot;
SlimLock g_registry_lock;
Heap* g_heaps = nullptr;  // the registry: every heap, in use or waiting for adoption
// Under the registry lock: object counts of heaps that are gone. Interlocked (off the hot path):
// objects too large for the pools (none so far), and object releases on threads with no heap.
long g_retired_objects = 0;
std::atomic<long> g_large_objects{0};
std::atomic<long> g_heapless_objects{0};

bool in_pool_range(std::size_t size) noexcept { return size && size <= kPooledMax; }
std::size_t rounded(std::size_t size) noexcept { return (size + kGranule - 1) & ~(kGranule - 1); }
unsigned class_of(std::size_t size, Use use) noexcept {
  return static_cast<unsigned>(static_cast<std::size_t>(use) * kClasses + rounded(size) / kGranule - 1);
}
Chunk* chunk_of(const void* p) noexcept {
  return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(p) & ~(kChunk - 1));
}
char* end_of(Chunk* c) noexcept { return reinterpret_cast<char*>(c) + kChunk; }

Heap* current_heap() noexcept { return static_cast<Heap*>(g_heap_slot.get()); }

void add_objects(Heap* h, long n) noexcept {
  h->objects.store(h->objects.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// --- chunks, on the heap's own thread ------------------------------------------------------------

void list_room(Heap* h, Chunk* c) noexcept {  // after the first, which allocations are using
  Chunk*& first = h->rooms[c->size_class];
  c->listed = true;
  c->prev = first;
  if (!first) {
    c->next = nullptr;
    first = c;
    return;
  }
  c->next = first->next;
  if (c->next) c->next->prev = c;
  first->next = c;
}

void unlist_room(Heap* h, Chunk* c) noexcept {
  if (c->prev) {
    c->prev->next = c->next;
  } else {
    h->rooms[c->size_class] = c->next;
  }
  if (c->next) c->next->prev = c->prev;
  c->listed = false;
}

void unlink_all(Heap* h, Chunk* c) noexcept {
  if (c->all_prev) {
    c->all_prev->all_next = c->all_next;
  } else {
    h->all = c->all_next;
  }
  if (c->all_next) c->all_next->all_prev = c->all_prev;
}

void free_chunk(Chunk* c) noexcept { VirtualFree(c, 0, MEM_RELEASE); }

// Wholly free chunks the heap may keep for reuse now.
unsigned cache_limit(const Heap* h) noexcept { return kCachedChunks + (h->swing < kMaxSwing ? h->swing : kMaxSwing); }

// Cached chunks beyond `limit` go back to the process.
void trim_cache(Heap* h, unsigned limit) noexcept {
  while (h->cached > limit) {
    Chunk* c = h->cache;
    h->cache = c->next;
    --h->cached;
    free_chunk(c);
  }
}

// A wholly free chunk leaves its lists: kept for reuse, or back to the process.
void retire(Heap* h, Chunk* c) noexcept {
  if (c->listed) unlist_room(h, c);
  unlink_all(h, c);
  h->rising = false;
  h->trough = --h->chunks;
  if (h->cached < cache_limit(h)) {
    c->next = h->cache;
    h->cache = c;
    ++h->cached;
  } else {
    free_chunk(c);
  }
}

Chunk* new_chunk(Heap* h, unsigned size_class) noexcept {
  if (!h->rising) {  // a rise begins: the fall before it is whole, and sets what the cache keeps
    h->rising = true;
    h->swing = h->peak - h->trough;
    h->peak = h->chunks;
    trim_cache(h, cache_limit(h));
  }
  Chunk* c = h->cache;
  if (c) {
    h->cache = c->next;
    --h->cached;
  } else {
    void* p = VirtualAlloc(nullptr, kChunk, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) return nullptr;
    if (reinterpret_cast<std::uintptr_t>(p) & (kChunk - 1)) {  // not on the granularity: no use
      VirtualFree(p, 0, MEM_RELEASE);
      return nullptr;
    }
    c = static_cast<Chunk*>(p);
  }
  c->owner = h;
  c->free = nullptr;
  c->carve = reinterpret_cast<char*>(c) + sizeof(Chunk);
  c->used = 0;
  c->block = static_cast<std::uint16_t>((size_class % kClasses + 1) * kGranule);
  c->size_class = static_cast<std::uint8_t>(size_class);
  c->all_prev = nullptr;
  c->all_next = h->all;
  if (h->all) h->all->all_prev = c;
  h->all = c;
  if (++h->chunks > h->peak) h->peak = h->chunks;
  list_room(h, c);
  return c;
}

// A block back to its chunk, on the heap's own thread.
void release_local(Heap* h, Chunk* c, void* p) noexcept {
  auto* b = static_cast<FreeBlock*>(p);
  b->next = c->free;
  c->free = b;
  if (!c->listed) list_room(h, c);
  if (--c->used == 0 && h->rooms[c->size_class] != c) retire(h, c);
}

// Takes back what other threads released; false when there was nothing.
bool take_back_remote(Heap* h) noexcept {
  if (!h->remote.load(std::memory_order_relaxed)) return false;
  FreeBlock* b = h->remote.exchange(nullptr, std::memory_order_acquire);
  if (!b) return false;
  while (b) {
    FreeBlock* next = b->next;
    release_local(h, chunk_of(b), b);
    b = next;
  }
  return true;
}

void* allocate_slow(Heap* h, unsigned size_class) noexcept {
  for (;;) {
    Chunk* c = h->rooms[size_class];
    if (!c) {
      if (take_back_remote(h)) continue;
      c = new_chunk(h, size_class);
      if (!c) return nullptr;
    }
    if (FreeBlock* b = c->free) {
      c->free = b->next;
      ++c->used;
      return b;
    }
    if (take_back_remote(h)) continue;  // blocks to reuse come before fresh ones
    if (end_of(c) - c->carve >= c->block) {
      void* p = c->carve;
      c->carve += c->block;
      ++c->used;
      return p;
    }
    unlist_room(h, c);  // full: it is listed again when a block comes back to it
  }
}

// --- heaps -----------------------------------------------------------------------------------------

void free_heap_memory(Heap* h) noexcept {
  for (Chunk* c = h->all; c;) {
    Chunk* next = c->all_next;
    free_chunk(c);
    c = next;
  }
  trim_cache(h, 0);
  h->~Heap();
  _aligned_free(h);
}

// Under the registry lock.
void unregister(Heap* h) noexcept {
  if (h->registry_prev) {
    h->registry_prev->registry_next = h->registry_next;
  } else {
    g_heaps = h->registry_next;
  }
  if (h->registry_next) h->registry_next->registry_prev = h->registry_prev;
}

// This thread's heap, made or adopted now; null when there is no memory or no slot for it.
Heap* attach_heap() noexcept {
  const DWORD index = g_heap_slot.take();
  if (index == TLS_OUT_OF_INDEXES) return nullptr;
  Heap* h = nullptr;
  {
    const SlimLock::Held lock(g_registry_lock);
    for (Heap* e = g_heaps; e && !h; e = e->registry_next) {
      if (e->thread == 0) h = e;
    }
    if (!h) {
      void* p = _aligned_malloc(sizeof(Heap), alignof(Heap));
      if (!p) return nullptr;
      h = new (p) Heap{};
      h->registry_next = g_heaps;
      if (g_heaps) g_heaps->registry_prev = h;
      g_heaps = h;
    }
    h->thread = GetCurrentThreadId();
  }
  if (!ThreadSlot::set(index, h)) {
    const SlimLock::Held lock(g_registry_lock);
    h->thread = 0;  // left for another thread
    return nullptr;
  }
  take_back_remote(h);
  return h;
}

void* pool_allocate(std::size_t size, Use use) noexcept {
  Heap* h = current_heap();
  if (!h && !(h = attach_heap())) return nullptr;
  const unsigned size_class = class_of(size, use);
  void* p;
  Chunk* c = h->rooms[size_class];
  FreeBlock* b = c ? c->free : nullptr;
  if (b) {
    c->free = b->next;
    ++c->used;
    p = b;
  } else {
    p = allocate_slow(h, size_class);
    if (!p) return nullptr;
  }
  if (use == Use::objects) add_objects(h, 1);
  return p;
}

// `counted`: whether the block still counts as in use (a quarantined one no longer does).
void pool_release(void* p, Use use, bool counted) noexcept {
  Heap* h = current_heap();
  if (counted && use == Use::objects) {
    if (h) {
      add_objects(h, -1);
    } else {
      g_heapless_objects.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  Chunk* c = chunk_of(p);
  Heap* owner = c->owner;
  if (owner == h) return release_local(h, c, p);
  auto* b = static_cast<FreeBlock*>(p);
  FreeBlock* head = owner->remote.load(std::memory_order_relaxed);
  do {
    b->next = head;
  } while (!owner->remote.compare_exchange_weak(head, b, std::memory_order_release, std::memory_order_relaxed));
}

/// Back to where a block of `size` came from, for reuse.
void give_back(void* p, std::size_t size, Use use, bool counted) noexcept {
  if (in_pool_range(size)) return pool_release(p, use, counted);
  if (counted && use == Use::objects) g_large_objects.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

#ifdef TARVENIX_TEST_HOOKS
std::atomic<long> g_countdown{0};
std::atomic<long> g_allocations{0};

bool should_fail() noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  long n = g_countdown.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
  }
  return false;
}

// A ring of the most recently freed blocks: a freed block takes the oldest one's slot, and that
// one goes back for reuse (to its heap, from whichever thread evicts it).
struct Quarantined {
  void* p;
  std::size_t size;
  Use use;
};
constexpr std::size_t kQuarantine = 4096;
SlimLock g_quarantine_lock;
Quarantined g_quarantine[kQuarantine];
std::size_t g_oldest = 0;

// The block stops counting as in use now; it goes back for reuse later.
void quarantine(void* p, std::size_t size, Use use) noexcept {
  if (use == Use::objects) {
    if (!in_pool_range(size)) {
      g_large_objects.fetch_sub(1, std::memory_order_relaxed);
    } else if (Heap* h = current_heap()) {
      add_objects(h, -1);
    } else {
      g_heapless_objects.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  std::memset(p, kPoison, size);
  Quarantined evicted;
  {
    const SlimLock::Held lock(g_quarantine_lock);
    evicted = g_quarantine[g_oldest];
    g_quarantine[g_oldest] = {p, size, use};
    g_oldest = (g_oldest + 1) % kQuarantine;
  }
  if (evicted.p) give_back(evicted.p, evicted.size, evicted.use, false);
}

void drain() noexcept {
  const SlimLock::Held lock(g_quarantine_lock);
  for (std::size_t i = 0; i < kQuarantine; ++i) {
    Quarantined& q = g_quarantine[(g_oldest + i) % kQuarantine];
    if (q.p) give_back(q.p, q.size, q.use, false);
    q = {};
  }
}
#else
constexpr bool should_fail() noexcept { return false; }
#endif

}  // namespace

void* allocate(std::size_t size, Use use) noexcept {
  if (should_fail()) return nullptr;
  if (in_pool_range(size)) return pool_allocate(size, use);
  void* p = std::malloc(size);
  if (p && use == Use::objects) g_large_objects.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void release(void* p, std::size_t size, Use use) noexcept {
  if (!p) return;
#ifdef TARVENIX_TEST_HOOKS
  if (size) return quarantine(p, size, use);
#endif
  give_back(p, size, use, true);
}

long objects_in_use() noexcept {
  long n = g_large_objects.load(std::memory_order_relaxed) + g_heapless_objects.load(std::memory_order_relaxed);
  const SlimLock::Held lock(g_registry_lock);
  n += g_retired_objects;
  for (const Heap* h = g_heaps; h; h = h->registry_next) n += h->objects.load(std::memory_order_relaxed);
  return n;
}

void end_thread() noexcept {
  Heap* h = current_heap();
  if (!h) return;
  ThreadSlot::set(g_heap_slot.take(), nullptr);
  take_back_remote(h);
  // Wholly free chunks go now, the size classes' current ones and the cache included.
  for (Chunk* c = h->all; c;) {
    Chunk* next = c->all_next;
    if (c->used == 0) {
      if (c->listed) unlist_room(h, c);
      unlink_all(h, c);
      --h->chunks;
      free_chunk(c);
    }
    c = next;
  }
  trim_cache(h, 0);
  const SlimLock::Held lock(g_registry_lock);
  if (h->all) {
    h->thread = 0;  // blocks still in use: the heap waits for a thread to adopt it
    return;
  }
  g_retired_objects += h->objects.load(std::memory_order_relaxed);
  unregister(h);
  free_heap_memory(h);
}

void unload() noexcept {
  if (objects_in_use() == 0) {
#ifdef TARVENIX_TEST_HOOKS
    drain();  // no quarantined block may point into a chunk that is gone
#endif
    Heap* heaps;
    {
      const SlimLock::Held lock(g_registry_lock);
      heaps = g_heaps;
      g_heaps = nullptr;
      g_retired_objects = 0;
    }
    g_large_objects.store(0, std::memory_order_relaxed);
    g_heapless_objects.store(0, std::memory_order_relaxed);
    while (heaps) {
      Heap* next = heaps->registry_next;
      free_heap_memory(heaps);
      heaps = next;
    }
  }
  g_heap_slot.give_back();  // every thread's heap pointer goes with it
}

void* resize(void* p, std::size_t old_size, std::size_t new_size) noexcept {
  // Always a new block: pooled blocks cannot grow in place, and in the test build a stale
  // pointer into the old block then reads poison.
  void* q = allocate(new_size);
  if (!q) return nullptr;
  if (p) std::memcpy(q, p, old_size < new_size ? old_size : new_size);
  release(p, old_size);
  return q;
}

BSTR copy_bytes(const char* bytes, UINT length) noexcept {
  if (should_fail()) return nullptr;
  return SysAllocStringByteLen(bytes, length);
}

#ifdef TARVENIX_TEST_HOOKS
void fail_allocation(long n) noexcept { g_countdown.store(n, std::memory_order_relaxed); }
long allocations() noexcept { return g_allocations.load(std::memory_order_relaxed); }
void drain_quarantine() noexcept { drain(); }
bool pooled(const void* p) noexcept {
  Chunk* c = chunk_of(p);
  MEMORY_BASIC_INFORMATION info;
  if (!VirtualQuery(c, &info, sizeof info) || info.State != MEM_COMMIT || info.AllocationBase != c ||
      info.Protect != PAGE_READWRITE) {
    return false;
  }
  const SlimLock::Held lock(g_registry_lock);
  for (const Heap* h = g_heaps; h; h = h->registry_next) {
    if (c->owner == h) return true;
  }
  return false;
}
std::size_t chunks_held() noexcept {
  std::size_t n = 0;
  const SlimLock::Held lock(g_registry_lock);
  for (const Heap* h = g_heaps; h; h = h->registry_next) {
    for (const Chunk* c = h->all; c; c = c->all_next) ++n;
    n += h->cached;
  }
  return n;
}
#endif

}  // namespace frame::memory

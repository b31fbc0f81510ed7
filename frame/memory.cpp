#include "frame/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace frame::memory {
namespace {

// Small blocks (objects: links, nodes, containers; keys) come from per-size free lists carved out
// of 64 KiB chunks: the platform heap costs far more than the objects' own work. Objects and keys
// have separate size classes, and so separate chunks; an object class also counts its blocks in
// use, under the lock it takes anyway, which is how the module knows its live objects. A chunk is
// never returned while the module is loaded; blocks are reused by size. Larger blocks (the storage of collections and of the
// pending lists) go to the platform heap.
constexpr std::size_t kGranule = 8;
constexpr std::size_t kPooledMax = 128;
constexpr std::size_t kChunk = 64 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

struct Chunk {
  Chunk* next;
};

class SpinLock {
 public:
  void lock() noexcept {
    while (flag_.exchange(true, std::memory_order_acquire)) {
      while (flag_.load(std::memory_order_relaxed)) YieldProcessor();
    }
  }
  void unlock() noexcept { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

struct SizeClass {
  SpinLock lock;
  long in_use = 0;  // counted for Use::objects only
  FreeBlock* free = nullptr;
  char* carve = nullptr;  // the unused tail of this class's newest chunk
  char* carve_end = nullptr;
};

constexpr std::size_t kUses = 3;
SizeClass g_classes[kUses][kPooledMax / kGranule];
std::atomic<long> g_large_objects{0};  // objects too large for the pools (none so far)
SpinLock g_chunks_lock;
Chunk* g_chunks = nullptr;

bool in_pool_range(std::size_t size) noexcept { return size && size <= kPooledMax; }
std::size_t rounded(std::size_t size) noexcept { return (size + kGranule - 1) & ~(kGranule - 1); }

SizeClass& size_class(std::size_t size, Use use) noexcept {
  return g_classes[static_cast<std::size_t>(use)][rounded(size) / kGranule - 1];
}

void* pool_allocate(std::size_t size, Use use) noexcept {
  const std::size_t block = rounded(size);
  SizeClass& c = size_class(size, use);
  c.lock.lock();
  void* p = c.free;
  if (p) {
    c.free = c.free->next;
  } else {
    if (static_cast<std::size_t>(c.carve_end - c.carve) < block) {
      auto* chunk = static_cast<char*>(std::malloc(kChunk));
      if (!chunk) {
        c.lock.unlock();
        return nullptr;
      }
      g_chunks_lock.lock();
      reinterpret_cast<Chunk*>(chunk)->next = g_chunks;
      g_chunks = reinterpret_cast<Chunk*>(chunk);
      g_chunks_lock.unlock();
      c.carve = chunk + rounded(sizeof(Chunk));
      c.carve_end = chunk + kChunk;
    }
    p = c.carve;
    c.carve += block;
  }
  if (use == Use::objects) ++c.in_use;
  c.lock.unlock();
  return p;
}

// `counted`: whether the block still counts as in use (a quarantined one no longer does).
void pool_release(void* p, std::size_t size, Use use, bool counted) noexcept {
  SizeClass& c = size_class(size, use);
  c.lock.lock();
  static_cast<FreeBlock*>(p)->next = c.free;
  c.free = static_cast<FreeBlock*>(p);
  if (counted && use == Use::objects) --c.in_use;
  c.lock.unlock();
}

/// Back to where a block of `size` came from, for reuse.
void give_back(void* p, std::size_t size, Use use, bool counted) noexcept {
  if (in_pool_range(size)) return pool_release(p, size, use, counted);
  if (counted && use == Use::objects) g_large_objects.fetch_sub(1, std::memory_order_release);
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
// one goes back for reuse.
struct Quarantined {
  void* p;
  std::size_t size;
  Use use;
};
constexpr std::size_t kQuarantine = 4096;
SpinLock g_quarantine_lock;
Quarantined g_quarantine[kQuarantine];
std::size_t g_oldest = 0;

// The block stops counting as in use now; it goes back for reuse later.
void quarantine(void* p, std::size_t size, Use use) noexcept {
  if (use == Use::objects) {
    if (in_pool_range(size)) {
      SizeClass& c = size_class(size, use);
      c.lock.lock();
      --c.in_use;
      c.lock.unlock();
    } else {
      g_large_objects.fetch_sub(1, std::memory_order_release);
    }
  }
  std::memset(p, kPoison, size);
  g_quarantine_lock.lock();
  const Quarantined evicted = g_quarantine[g_oldest];
  g_quarantine[g_oldest] = {p, size, use};
  g_oldest = (g_oldest + 1) % kQuarantine;
  g_quarantine_lock.unlock();
  if (evicted.p) give_back(evicted.p, evicted.size, evicted.use, false);
}

void drain() noexcept {
  g_quarantine_lock.lock();
  for (std::size_t i = 0; i < kQuarantine; ++i) {
    Quarantined& q = g_quarantine[(g_oldest + i) % kQuarantine];
    if (q.p) give_back(q.p, q.size, q.use, false);
    q = {};
  }
  g_quarantine_lock.unlock();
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
  long n = g_large_objects.load(std::memory_order_acquire);
  for (SizeClass& c : g_classes[static_cast<std::size_t>(Use::objects)]) {
    c.lock.lock();
    n += c.in_use;
    c.lock.unlock();
  }
  return n;
}

void release_pools() noexcept {
#ifdef TARVENIX_TEST_HOOKS
  drain();  // no quarantined block may point into a chunk that is gone
#endif
  g_chunks_lock.lock();
  Chunk* chunk = g_chunks;
  g_chunks = nullptr;
  g_chunks_lock.unlock();
  while (chunk) {
    Chunk* next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
  for (auto& classes : g_classes) {
    for (SizeClass& c : classes) {
      c.free = nullptr;
      c.carve = c.carve_end = nullptr;
    }
  }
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
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  bool found = false;
  g_chunks_lock.lock();
  for (const Chunk* c = g_chunks; c && !found; c = c->next) {
    const auto start = reinterpret_cast<std::uintptr_t>(c);
    found = at >= start && at < start + kChunk;
  }
  g_chunks_lock.unlock();
  return found;
}
#endif

}  // namespace frame::memory

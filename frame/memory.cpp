#include "frame/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace frame::memory {
namespace {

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

constexpr std::size_t kQuarantine = 4096;
constexpr unsigned char kPoison = 0xDD;
std::mutex g_quarantine_mutex;
void* g_quarantine[kQuarantine];
std::size_t g_next = 0;

void quarantine(void* p, std::size_t size) noexcept {
  std::memset(p, kPoison, size);
  void* evicted;
  {
    const std::lock_guard<std::mutex> lock(g_quarantine_mutex);
    evicted = g_quarantine[g_next];
    g_quarantine[g_next] = p;
    g_next = (g_next + 1) % kQuarantine;
  }
  std::free(evicted);
}
#else
constexpr bool should_fail() noexcept { return false; }
#endif

// Small blocks (objects: links, nodes, containers) come from per-size free lists carved out of
// 64 KiB chunks: the platform heap costs far more than the objects' own work. A chunk is never
// returned while the module is loaded; blocks are reused by size. The test build keeps the
// platform heap so that freed blocks can be poisoned and quarantined.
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
  FreeBlock* free = nullptr;
  char* carve = nullptr;  // the unused tail of this class's newest chunk
  char* carve_end = nullptr;
};

SizeClass g_classes[kPooledMax / kGranule];
SpinLock g_chunks_lock;
Chunk* g_chunks = nullptr;

[[maybe_unused]] void* pool_allocate(std::size_t size) noexcept {
  const std::size_t rounded = (size + kGranule - 1) & ~(kGranule - 1);
  SizeClass& c = g_classes[rounded / kGranule - 1];
  c.lock.lock();
  void* p = c.free;
  if (p) {
    c.free = c.free->next;
  } else {
    if (static_cast<std::size_t>(c.carve_end - c.carve) < rounded) {
      auto* chunk = static_cast<char*>(std::malloc(kChunk));
      if (!chunk) {
        c.lock.unlock();
        return nullptr;
      }
      g_chunks_lock.lock();
      reinterpret_cast<Chunk*>(chunk)->next = g_chunks;
      g_chunks = reinterpret_cast<Chunk*>(chunk);
      g_chunks_lock.unlock();
      c.carve = chunk + kGranule * ((sizeof(Chunk) + kGranule - 1) / kGranule);
      c.carve_end = chunk + kChunk;
    }
    p = c.carve;
    c.carve += rounded;
  }
  c.lock.unlock();
  return p;
}

[[maybe_unused]] void pool_release(void* p, std::size_t size) noexcept {
  const std::size_t rounded = (size + kGranule - 1) & ~(kGranule - 1);
  SizeClass& c = g_classes[rounded / kGranule - 1];
  c.lock.lock();
  static_cast<FreeBlock*>(p)->next = c.free;
  c.free = static_cast<FreeBlock*>(p);
  c.lock.unlock();
}

}  // namespace

void* allocate(std::size_t size) noexcept {
  if (should_fail()) return nullptr;
#ifndef TARVENIX_TEST_HOOKS
  if (size && size <= kPooledMax) return pool_allocate(size);
#endif
  return std::malloc(size);
}

void release(void* p, std::size_t size) noexcept {
  if (!p) return;
#ifdef TARVENIX_TEST_HOOKS
  if (size) return quarantine(p, size);
#else
  if (size && size <= kPooledMax) return pool_release(p, size);
#endif
  std::free(p);
}

void release_pools() noexcept {
  g_chunks_lock.lock();
  Chunk* chunk = g_chunks;
  g_chunks = nullptr;
  g_chunks_lock.unlock();
  while (chunk) {
    Chunk* next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
  for (SizeClass& c : g_classes) {
    c.free = nullptr;
    c.carve = c.carve_end = nullptr;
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

BSTR copy_string(BSTR s) noexcept {
  if (!s) return nullptr;
  return copy_bytes(reinterpret_cast<const char*>(s), SysStringByteLen(s));
}

#ifdef TARVENIX_TEST_HOOKS
void fail_allocation(long n) noexcept { g_countdown.store(n, std::memory_order_relaxed); }
long allocations() noexcept { return g_allocations.load(std::memory_order_relaxed); }
void drain_quarantine() noexcept {
  const std::lock_guard<std::mutex> lock(g_quarantine_mutex);
  for (void*& p : g_quarantine) {
    std::free(p);
    p = nullptr;
  }
}
#endif

}  // namespace frame::memory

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

}  // namespace

void* allocate(std::size_t size) noexcept { return should_fail() ? nullptr : std::malloc(size); }

void release(void* p, std::size_t size) noexcept {
  if (!p) return;
#ifdef TARVENIX_TEST_HOOKS
  if (size) return quarantine(p, size);
#endif
  (void)size;
  std::free(p);
}

void* resize(void* p, std::size_t old_size, std::size_t new_size) noexcept {
#ifdef TARVENIX_TEST_HOOKS
  // Always a new block, so a stale pointer into the old one reads poison.
  void* q = allocate(new_size);
  if (!q) return nullptr;
  if (p) std::memcpy(q, p, old_size < new_size ? old_size : new_size);
  release(p, old_size);
  return q;
#else
  (void)old_size;
  return should_fail() ? nullptr : std::realloc(p, new_size);
#endif
}

BSTR copy_string(BSTR s) noexcept {
  if (!s || should_fail()) return nullptr;
  return SysAllocStringLen(s, SysStringLen(s));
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

// ThreadSlot: one thread-local pointer of the module, in a TLS index of its own. The index is taken
// at module load (or on first use, in a host that links the library in and has no load) and given
// back at unload, so a host that loads and unloads the module again and again keeps no slot of ours.
// Read on hot paths, so straight from the thread block when the index is one of its own slots.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <atomic>

namespace frame {

class ThreadSlot {
 public:
  /// The index, taken now if need be; TLS_OUT_OF_INDEXES when the process has none left.
  DWORD take() noexcept {
    DWORD index = index_.load(std::memory_order_acquire);
    if (index != TLS_OUT_OF_INDEXES) return index;
    const DWORD mine = TlsAlloc();
    if (mine == TLS_OUT_OF_INDEXES) return mine;
    if (index_.compare_exchange_strong(index, mine, std::memory_order_acq_rel)) return mine;
    TlsFree(mine);  // another thread was first
    return index;
  }
  /// Gives the index back (every thread's value with it).
  void give_back() noexcept {
    const DWORD index = index_.exchange(TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  }

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 misreads mingw-w64's fs-segment read behind NtCurrentTeb as an out-of-bounds access.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
  /// This thread's value; null when none was set or no index is taken.
  void* get() const noexcept {
    const DWORD index = index_.load(std::memory_order_relaxed);
    if (index < 64) return NtCurrentTeb()->TlsSlots[index];
    return index == TLS_OUT_OF_INDEXES ? nullptr : TlsGetValue(index);
  }
  /// Sets this thread's value in `index` (from take()); false when the thread has no slot for it.
  static bool set(DWORD index, void* value) noexcept {
    if (index < 64) {
      NtCurrentTeb()->TlsSlots[index] = value;
      return true;
    }
    return index != TLS_OUT_OF_INDEXES && TlsSetValue(index, value);
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

 private:
  std::atomic<DWORD> index_{TLS_OUT_OF_INDEXES};
};

}  // namespace frame

// Every allocation the library makes goes through here: objects, collection storage, the pending
// lists of teardowns, keys, and copies of strings. Small blocks come from pools of the thread that
// asks (no lock, nothing shared written on the common path), larger ones from the platform heap;
// both builds use the same allocator. A block may be released on any thread.
//
// The test build (TARVENIX_TEST_HOOKS) adds hooks inside it, and nothing else: a countdown that
// makes the n-th allocation from now fail, so every failure path can be driven; and a quarantine
// that fills freed blocks with a poison pattern and keeps them out of reuse for a while (first in,
// first out), so a use after free or a double release crashes instead of passing unnoticed.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>

namespace frame::memory {

/// What a block is for. Keys live in pools of their own: a tree that lets go of its keys in
/// random order then scatters only its own free lists, never the objects a later workload makes.
/// The library's objects have pools of their own too, which count the objects alive.
enum class Use { general, objects, keys };

void* allocate(std::size_t size, Use use = Use::general) noexcept;
/// `size` and `use` as allocated.
void release(void* p, std::size_t size, Use use = Use::general) noexcept;
/// Blocks of Use::objects allocated and not yet released: the library's live objects.
long objects_in_use() noexcept;
/// Like realloc: null on failure, and the old block is then still valid.
void* resize(void* p, std::size_t old_size, std::size_t new_size) noexcept;
/// Thread end (DLL_THREAD_DETACH, or the host's own hook where the library is linked in): the
/// thread's pools go back to the process, or wait for another thread to adopt them while some of
/// their blocks are still in use.
void end_thread() noexcept;
/// Module unload: returns the pools' memory to the platform when no object is alive, and gives
/// back the thread slot in any case.
void unload() noexcept;
/// A new BSTR of `length` bytes copied from `bytes`; null on failure.
BSTR copy_bytes(const char* bytes, UINT length) noexcept;

#ifdef TARVENIX_TEST_HOOKS
/// Makes the n-th allocation from now fail (1 = the next one); 0 turns failing off.
void fail_allocation(long n) noexcept;
/// Allocations made since the process started.
long allocations() noexcept;
/// Lets the quarantined blocks go back to where they came from (oldest first): pooled blocks to
/// their pool, the others to the platform heap.
void drain_quarantine() noexcept;
/// Whether `p` points into memory of the pools (a block in use, free or quarantined).
bool pooled(const void* p) noexcept;
/// Chunks the pools hold (in use or kept for reuse), over every thread's heap; asked while no other
/// thread allocates.
std::size_t chunks_held() noexcept;
/// The byte a freed block is filled with while it is quarantined.
constexpr unsigned char kPoison = 0xDD;
#endif

}  // namespace frame::memory

// Every allocation the library makes goes through here: objects, collection storage, the pending
// lists of teardowns, keys, and copies of strings.
//
// The test build (TARVENIX_TEST_HOOKS) adds two things: a countdown that makes the n-th allocation
// from now fail, so every failure path can be driven; and a quarantine that fills freed blocks with
// a poison pattern and keeps them out of reuse for a while, so a use after free or a double
// release crashes instead of passing unnoticed.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>

namespace frame::memory {

void* allocate(std::size_t size) noexcept;
void release(void* p, std::size_t size) noexcept;
/// Like realloc: null on failure, and the old block is then still valid.
void* resize(void* p, std::size_t old_size, std::size_t new_size) noexcept;
/// Returns the pools' memory to the platform; only when no block is in use (module unload).
void release_pools() noexcept;
/// A copy of `s` with every byte of it (null for null or on failure; tell them apart by `s`).
BSTR copy_string(BSTR s) noexcept;
/// A new BSTR of `length` bytes copied from `bytes`; null on failure.
BSTR copy_bytes(const char* bytes, UINT length) noexcept;

#ifdef TARVENIX_TEST_HOOKS
/// Makes the n-th allocation from now fail (1 = the next one); 0 turns failing off.
void fail_allocation(long n) noexcept;
/// Allocations made since the process started.
long allocations() noexcept;
/// Frees the quarantined blocks.
void drain_quarantine() noexcept;
#endif

}  // namespace frame::memory

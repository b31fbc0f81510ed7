#include "trees/key.h"

#include <cstring>

#include "frame/memory.h"

namespace trees {
namespace {

namespace memory = frame::memory;

// The empty key shares one block with a zero length, never written and never released: an empty
// key costs no allocation and still tells itself apart from the null key.
char g_empty[sizeof(UINT)] = {};

std::size_t block_size(UINT bytes) noexcept { return sizeof(UINT) + bytes; }

}  // namespace

HRESULT Key::assign(BSTR s) noexcept {
  char* block = nullptr;
  if (s) {
    const UINT n = SysStringByteLen(s);
    if (n == 0) {
      block = g_empty;
    } else {
      block = static_cast<char*>(memory::allocate(block_size(n), memory::Use::keys));
      if (!block) return E_OUTOFMEMORY;
      std::memcpy(block, &n, sizeof n);
      std::memcpy(block + sizeof n, s, n);
    }
  }
  release();
  block_ = block;
  return S_OK;
}

HRESULT Key::copy(BSTR* out) const noexcept {
  *out = nullptr;
  if (!block_) return S_OK;
  *out = memory::copy_bytes(bytes(), byte_length());
  return *out ? S_OK : E_OUTOFMEMORY;
}

void Key::release() noexcept {
  if (block_ && block_ != g_empty) memory::release(block_, block_size(byte_length()), memory::Use::keys);
  block_ = nullptr;
}

}  // namespace trees

// A string the library keeps for itself (the key of a tree node), in one of the library's own
// blocks: its byte length, then every byte of the string, nothing more. A key is never a BSTR, so it
// cannot reach SysFreeString by mistake; it hands out a BSTR copy when a client asks for one.
//
// Keys keep and compare bytes, not characters: a BSTR of odd byte length (SysAllocStringByteLen,
// VB's MidB or StrConv(..., vbFromUnicode)) keeps its last byte, and two keys are the same when
// their byte lengths and bytes are. A null BSTR and an empty one are the same key; the key still
// remembers which one it was given, so that it hands back what it got. Embedded NULs count.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <utility>

namespace trees {

class Key {
 public:
  Key() noexcept = default;
  Key(Key&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  Key& operator=(Key&& o) noexcept {
    if (this != &o) {
      release();
      block_ = std::exchange(o.block_, nullptr);
    }
    return *this;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { release(); }

  /// Holds a copy of every byte of `s` from now on (nothing for null). On failure, E_OUTOFMEMORY,
  /// and the key keeps what it held.
  HRESULT assign(BSTR s) noexcept;

  /// Whether `s` holds the same bytes (a null BSTR and the null key are empty).
  bool matches(BSTR s) const noexcept { return same_bytes(bytes(), byte_length(), s); }

  /// Whether the `n` bytes at `a` are the bytes of `s`, no more and no fewer.
  static bool same_bytes(const char* a, UINT n, BSTR s) noexcept {
    return n == SysStringByteLen(s) && (n == 0 || std::memcmp(a, s, n) == 0);
  }

  /// A new BSTR with the same byte length and bytes, or null for the null key; E_OUTOFMEMORY
  /// (and null) on failure.
  HRESULT copy(BSTR* out) const noexcept;

  UINT byte_length() const noexcept {
    UINT n = 0;
    if (block_) std::memcpy(&n, block_, sizeof n);
    return n;
  }
  const char* bytes() const noexcept { return block_ ? block_ + sizeof(UINT) : nullptr; }
  bool is_null() const noexcept { return block_ == nullptr; }

 private:
  void release() noexcept;
  char* block_ = nullptr;  // the library's block, or the shared block of the empty key
};

}  // namespace trees

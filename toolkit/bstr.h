// An owned BSTR for clients and tools: freed with SysFreeString when the holder goes. Move-only;
// a null BSTR is the empty string, as everywhere in automation. Header-only, no exceptions.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace toolkit {

class Bstr {
 public:
  Bstr() noexcept = default;
  /// A copy of `text` up to its first NUL; null when `text` is null or memory runs out.
  explicit Bstr(const wchar_t* text) noexcept : s_(text ? SysAllocString(text) : nullptr) {}
  /// A copy of `length` UTF-16 units from `text`, embedded NULs included.
  Bstr(const wchar_t* text, UINT length) noexcept : s_(SysAllocStringLen(text, length)) {}
  Bstr(Bstr&& o) noexcept : s_(o.release()) {}
  Bstr& operator=(Bstr&& o) noexcept {
    if (this != &o) attach(o.release());
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }

  /// `bytes` bytes from `data`, which may be an odd number (null `data`: zeroed bytes).
  static Bstr from_bytes(const char* data, UINT bytes) noexcept {
    Bstr b;
    b.s_ = SysAllocStringByteLen(data, bytes);
    return b;
  }

  BSTR get() const noexcept { return s_; }
  /// Never null: the empty string for a null BSTR.
  const wchar_t* c_str() const noexcept { return s_ ? s_ : L""; }
  explicit operator bool() const noexcept { return s_ != nullptr; }
  UINT length() const noexcept { return SysStringLen(s_); }
  /// Bytes held, which for a string made from bytes may be odd.
  UINT byte_length() const noexcept { return SysStringByteLen(s_); }

  /// Frees what is held, then the empty slot for an out-parameter.
  BSTR* put() noexcept {
    reset();
    return &s_;
  }
  /// The slot itself, for an [in, out] parameter the callee may free and replace.
  BSTR* address() noexcept { return &s_; }
  /// Takes over `s`, which the holder then frees; frees what was held.
  void attach(BSTR s) noexcept {
    BSTR old = s_;
    s_ = s;
    if (old != s) SysFreeString(old);
  }
  /// Hands the string to the caller, who frees it; the holder is left empty.
  [[nodiscard]] BSTR release() noexcept {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }
  void reset() noexcept { attach(nullptr); }

 private:
  BSTR s_ = nullptr;
};

}  // namespace toolkit

// A counted interface pointer, the one the library, its tools and its tests use: the member names
// of WRL's ComPtr, with the ownership rules of the platform SDK's (Attach takes over the caller's
// count and adds none; mingw-w64's WRL adds one).
// Header-only, no exceptions, nothing compiler-specific beyond __uuidof.
#pragma once

#include <unknwn.h>

#include <cstddef>
#include <type_traits>

namespace toolkit {

template <class T>
class ComPtr {
 public:
  using InterfaceType = T;

  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  /// Shares `p`: adds a count.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(U* p) noexcept : p_(p) {
    add_ref();
  }
  ComPtr(const ComPtr& o) noexcept : p_(o.p_) { add_ref(); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& o) noexcept : p_(o.Get()) {
    add_ref();
  }
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(ComPtr<U>&& o) noexcept : p_(o.Detach()) {}
  ~ComPtr() { release(); }

  ComPtr& operator=(std::nullptr_t) noexcept {
    release();
    return *this;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr& operator=(U* p) noexcept {
    ComPtr(p).Swap(*this);
    return *this;
  }
  // The new value gains its count before the old one loses its own: self-assignment is safe.
  ComPtr& operator=(const ComPtr& o) noexcept {
    ComPtr(o).Swap(*this);
    return *this;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr& operator=(const ComPtr<U>& o) noexcept {
    ComPtr(o).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr(static_cast<ComPtr&&>(o)).Swap(*this);
    return *this;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr& operator=(ComPtr<U>&& o) noexcept {
    ComPtr(static_cast<ComPtr<U>&&>(o)).Swap(*this);
    return *this;
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  /// The slot itself, for an out-parameter; whatever it holds is not released first.
  T* const* GetAddressOf() const noexcept { return &p_; }
  T** GetAddressOf() noexcept { return &p_; }
  /// Releases what is held, then the empty slot for an out-parameter.
  T** ReleaseAndGetAddressOf() noexcept {
    release();
    return &p_;
  }

  /// Takes over the caller's count on `p` (no AddRef) and releases the count it held before,
  /// also when that was on `p` itself.
  void Attach(T* p) noexcept {
    T* old = p_;
    p_ = p;
    if (old) old->Release();
  }
  /// Hands the held count to the caller and leaves the pointer empty.
  [[nodiscard]] T* Detach() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  /// Releases what is held; the count Release returned, 0 when empty.
  unsigned long Reset() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p ? p->Release() : 0;
  }
  void Swap(ComPtr& o) noexcept {
    T* p = p_;
    p_ = o.p_;
    o.p_ = p;
  }

  /// A new count on the held pointer (null stays null) for the caller.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    add_ref();
    *out = p_;
    return S_OK;
  }
  HRESULT CopyTo(REFIID iid, void** out) const noexcept {
    if (!out) return E_POINTER;
    if (!p_) {
      *out = nullptr;
      return E_POINTER;
    }
    return p_->QueryInterface(iid, out);
  }
  template <class U>
  HRESULT CopyTo(U** out) const noexcept {
    return CopyTo(__uuidof(U), reinterpret_cast<void**>(out));
  }

  /// QueryInterface for U into `out`, which lets go of what it held first.
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (!out) return E_POINTER;
    void** slot = reinterpret_cast<void**>(out->ReleaseAndGetAddressOf());
    return p_ ? p_->QueryInterface(__uuidof(U), slot) : E_POINTER;
  }
  HRESULT AsIID(REFIID iid, ComPtr<IUnknown>* out) const noexcept {
    if (!out) return E_POINTER;
    void** slot = reinterpret_cast<void**>(out->ReleaseAndGetAddressOf());
    return p_ ? p_->QueryInterface(iid, slot) : E_POINTER;
  }

 private:
  void add_ref() const noexcept {
    if (p_) p_->AddRef();
  }
  void release() noexcept {
    if (T* p = p_) {
      p_ = nullptr;
      p->Release();
    }
  }

  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
  return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
  return a.Get() == nullptr;
}
template <class T>
void swap(ComPtr<T>& a, ComPtr<T>& b) noexcept {
  a.Swap(b);
}

}  // namespace toolkit

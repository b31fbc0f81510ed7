// Counted references: the one vocabulary the containers hold them in.
//
// Owned<T> is a field that owns one count on what it points to (or nothing). Counts go through the
// library's own non-virtual operations when T is one of the library's classes, and through the
// interface's AddRef and Release otherwise (an element, or a link a client may have written). The
// destructor lets go of the count, so a class's destructor releases nothing by hand; a class whose
// fields must go in a fixed order declares them in the reverse of it.
//
// What lets go of a count may run any client code, including the release of the last reference to
// the object that holds the field. Every operation therefore lets go as its last step, with the
// field already final, and touches nothing afterwards.
#pragma once

#include <unknwn.h>

#include <utility>

#include "frame/contract.h"
#include "frame/object.h"

namespace frame {

/// A new count on `p` (null allowed).
template <class T>
void add_ref(T* p) noexcept {
  if (!p) return;
  if constexpr (LibraryClass<T>) {
    p->add_ref();
  } else {
    p->AddRef();
  }
}

/// Drops a count on `p` (null allowed).
template <class T>
void let_go(T* p) noexcept {
  if (!p) return;
  if constexpr (LibraryClass<T>) {
    p->release();
  } else {
    p->Release();
  }
}

/// Sets `*out` to a new count on `value` (null allowed) and returns S_OK; E_POINTER for a null out.
template <class I>
HRESULT copy_out(I* value, I** out, HRESULT (*fail)(HRESULT)) noexcept {
  if (!out) return fail(E_POINTER);
  add_ref(value);
  *out = value;
  return S_OK;
}

template <class T>
class Owned {
 public:
  Owned() noexcept = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { let_go(p_); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  /// field := value (null allowed): the new value gains a count before the old one loses its own,
  /// so assigning what the field already holds is safe.
  void reset(T* value = nullptr) noexcept {
    add_ref(value);
    T* const old = std::exchange(p_, value);
    let_go(old);
  }
  /// Takes over a count the caller holds on `counted`; the field is empty.
  void adopt(T* counted) noexcept {
    TARVENIX_EXPECT(!p_, "a field adopts a count only when it holds none");
    p_ = counted;
  }
  /// Hands the field's count to the caller and leaves the field empty.
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }

  /// `*out` := a new count on the field's value; E_POINTER (raised by `fail`) for a null out.
  HRESULT copy_out(T** out, HRESULT (*fail)(HRESULT)) const noexcept { return frame::copy_out(p_, out, fail); }

 private:
  T* p_ = nullptr;
};

}  // namespace frame

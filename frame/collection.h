// The run-time's ordered collection of object references, positions numbered from 1.
//
// Arguments are automation variants, as a late-bound client would pass them; an omitted argument
// is VT_ERROR/DISP_E_PARAMNOTFOUND (or a null VARIANT*). An element is an object (VT_DISPATCH or
// VT_UNKNOWN, by value or by reference) or the null reference (VT_EMPTY, VT_NULL, a null object);
// the collection keeps a counted reference to the object itself, never to the caller's variable.
//
// Storage is a ring buffer: adding before position 1 or after the last, reading any position and
// removing the first or last are constant time; removing an inner position moves the shorter side.
// A position the collection does not hold fails with kSubscriptOutOfRange. Failures return the
// HRESULT only; the caller raises it on its own interface.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>

#include "frame/errors.h"
#include <new>

namespace frame {

class Collection {
 public:
  Collection() = default;
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;
  ~Collection();

  // From the library's allocator, like every other block the library makes.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p, std::size_t size) noexcept;

  /// Places `element` before position `before`, after position `after`, or (both omitted) after
  /// the last. Keys are not supported: a key that is not omitted is E_INVALIDARG.
  HRESULT Add(const VARIANT* element, const VARIANT* key, const VARIANT* before, const VARIANT* after) noexcept {
    // The common shapes (an object by reference, appended or put before position 1) take the
    // short way; everything else is coerced and checked in full.
    if (element && V_VT(element) == (VT_BYREF | VT_DISPATCH) && V_DISPATCHREF(element) && omitted(key) &&
        omitted(after)) {
      if (omitted(before)) return insert(size_, *V_DISPATCHREF(element));
      if (is_first(before)) return size_ ? insert(0, *V_DISPATCHREF(element)) : kSubscriptOutOfRange;
    }
    return add_any(element, key, before, after);
  }
  /// `*out` := VT_DISPATCH holding a new count on the element at `position`.
  HRESULT Item(const VARIANT* position, VARIANT* out) const noexcept {
    if (!is_first(position) || !size_) return item_any(position, out);
    IDispatch* p = at(0);
    if (p) p->AddRef();
    V_VT(out) = VT_DISPATCH;
    V_DISPATCH(out) = p;
    return S_OK;
  }
  /// Drops the element at `position`; the later ones move down by one.
  HRESULT Remove(const VARIANT* position) noexcept {
    if (!is_first(position) || !size_) return remove_any(position);
    IDispatch* removed = at(0);
    head_ = (head_ + 1) & (capacity_ - 1);
    --size_;
    if (removed) removed->Release();
    return S_OK;
  }
  std::size_t Count() const noexcept { return size_; }

  // The same below the automation surface, for a container that keeps its elements here.

  /// Places `object` (null allowed; a new count is taken) after the last.
  HRESULT append(IDispatch* object) noexcept { return insert(size_, object); }
  /// Takes the element at position 1 out and hands its count over in `*out`;
  /// kSubscriptOutOfRange when the collection is empty.
  HRESULT take_first(IDispatch** out) noexcept {
    *out = nullptr;
    if (!size_) return kSubscriptOutOfRange;
    *out = at(0);
    head_ = (head_ + 1) & (capacity_ - 1);
    --size_;
    return S_OK;
  }
  /// Exchanges the contents (elements and storage) of two collections.
  void swap(Collection& other) noexcept;

 private:
  static bool omitted(const VARIANT* v) noexcept {
    return !v || (V_VT(v) == VT_ERROR && V_ERROR(v) == DISP_E_PARAMNOTFOUND);
  }
  static bool is_first(const VARIANT* v) noexcept {
    return v && ((V_VT(v) == VT_I2 && V_I2(v) == 1) || (V_VT(v) == VT_I4 && V_I4(v) == 1));
  }
  /// Puts `object` (a new count is taken) at index `index` (0 or size_).
  HRESULT insert(std::size_t index, IDispatch* object) noexcept {
    if (size_ == capacity_) {
      const HRESULT hr = grow();
      if (FAILED(hr)) return hr;
    }
    if (object) object->AddRef();
    if (index == 0) head_ = (head_ + capacity_ - 1) & (capacity_ - 1);
    at(index) = object;
    ++size_;
    return S_OK;
  }
  HRESULT add_any(const VARIANT* element, const VARIANT* key, const VARIANT* before, const VARIANT* after) noexcept;
  HRESULT item_any(const VARIANT* position, VARIANT* out) const noexcept;
  HRESULT remove_any(const VARIANT* position) noexcept;
  HRESULT index_of(const VARIANT* position, std::size_t* index) const noexcept;
  HRESULT grow() noexcept;
  IDispatch*& at(std::size_t i) const noexcept { return slots_[(head_ + i) & (capacity_ - 1)]; }

  IDispatch** slots_ = nullptr;
  std::size_t capacity_ = 0;  // a power of two, or 0
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace frame

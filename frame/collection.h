// The run-time's ordered collection of object references, positions numbered from 1: what Stack
// and Queue keep their elements in.
//
// An element is an object or the null reference; the collection keeps a counted reference to it.
// Storage is a ring buffer: adding after the last or before position 1 and taking position 1 out
// are constant time (amortised, where the ring grows). A position the collection does not hold
// fails with kSubscriptOutOfRange. Failures return the HRESULT only; the caller raises it on its
// own interface.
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

  std::size_t Count() const noexcept { return size_; }

  /// Places `object` (null allowed; a new count is taken) after the last.
  HRESULT append(IDispatch* object) noexcept { return insert(size_, object); }
  /// Places `object` (null allowed; a new count is taken) before position 1;
  /// kSubscriptOutOfRange when the collection is empty, which has no position 1.
  HRESULT insert_first(IDispatch* object) noexcept { return size_ ? insert(0, object) : kSubscriptOutOfRange; }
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
  HRESULT grow() noexcept;
  IDispatch*& at(std::size_t i) const noexcept { return slots_[(head_ + i) & (capacity_ - 1)]; }

  IDispatch** slots_ = nullptr;
  std::size_t capacity_ = 0;  // a power of two, or 0
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace frame

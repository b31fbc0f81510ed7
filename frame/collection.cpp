#include "frame/collection.h"

#include "frame/memory.h"

#include <utility>

#include "frame/dispatch.h"
#include "frame/errors.h"

namespace frame {
namespace {

HRESULT element_of(const VARIANT* v, IDispatch** out, IUnknown** owned) noexcept {
  VARIANT *inner, *holder;
  HRESULT hr = conv::resolve(const_cast<VARIANT*>(v), &inner, &holder);
  if (SUCCEEDED(hr)) {
    IUnknown* p;
    hr = conv::to_object(inner, IID_IDispatch, &p, owned);
    *out = static_cast<IDispatch*>(p);
  }
  return hr;
}

}  // namespace

void* Collection::operator new(std::size_t size, const std::nothrow_t&) noexcept { return memory::allocate(size); }
void Collection::operator delete(void* p, std::size_t size) noexcept { memory::release(p, size); }

Collection::~Collection() {
  for (std::size_t i = 0; i < size_; ++i) {
    if (IDispatch* p = at(i)) p->Release();
  }
  memory::release(slots_, capacity_ * sizeof(IDispatch*));
}

void Collection::swap(Collection& other) noexcept {
  std::swap(slots_, other.slots_);
  std::swap(capacity_, other.capacity_);
  std::swap(head_, other.head_);
  std::swap(size_, other.size_);
}

HRESULT Collection::index_of(const VARIANT* position, std::size_t* index) const noexcept {
  VARIANT *inner, *holder;
  LONG n;
  if (omitted(position) || FAILED(conv::resolve(const_cast<VARIANT*>(position), &inner, &holder)) ||
      FAILED(conv::to_long(inner, &n))) {
    return DISP_E_TYPEMISMATCH;
  }
  if (n < 1 || static_cast<std::size_t>(n) > size_) return kSubscriptOutOfRange;
  *index = static_cast<std::size_t>(n) - 1;
  return S_OK;
}

HRESULT Collection::grow() noexcept {
  const std::size_t capacity = capacity_ ? capacity_ * 2 : 16;
  if (capacity > static_cast<std::size_t>(0x7FFFFFFF) / sizeof(IDispatch*)) return E_OUTOFMEMORY;
  auto* slots = static_cast<IDispatch**>(memory::allocate(capacity * sizeof(IDispatch*)));
  if (!slots) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < size_; ++i) slots[i] = at(i);
  memory::release(slots_, capacity_ * sizeof(IDispatch*));
  slots_ = slots;
  capacity_ = capacity;
  head_ = 0;
  return S_OK;
}

HRESULT Collection::add_any(const VARIANT* element, const VARIANT* key, const VARIANT* before,
                            const VARIANT* after) noexcept {
  if (!omitted(key)) return E_INVALIDARG;
  if (!omitted(before) && !omitted(after)) return E_INVALIDARG;
  std::size_t index = size_;  // where the element will stand
  HRESULT hr = S_OK;
  if (!omitted(before)) {
    hr = index_of(before, &index);
  } else if (!omitted(after)) {
    hr = index_of(after, &index);
    ++index;
  }
  if (FAILED(hr)) return hr;
  IDispatch* object;
  IUnknown* owned = nullptr;
  hr = element_of(element, &object, &owned);
  if (FAILED(hr)) return hr;
  if (size_ == capacity_ && FAILED(hr = grow())) {
    if (owned) owned->Release();
    return hr;
  }
  if (object && !owned) object->AddRef();  // a count of our own; a QI already took one
  if (index == 0) {
    head_ = (head_ + capacity_ - 1) & (capacity_ - 1);
  } else {
    for (std::size_t i = size_; i > index; --i) at(i) = at(i - 1);
  }
  at(index) = object;
  ++size_;
  return S_OK;
}

HRESULT Collection::item_any(const VARIANT* position, VARIANT* out) const noexcept {
  std::size_t index;
  const HRESULT hr = index_of(position, &index);
  if (FAILED(hr)) return hr;
  IDispatch* p = at(index);
  if (p) p->AddRef();
  V_VT(out) = VT_DISPATCH;
  V_DISPATCH(out) = p;
  return S_OK;
}

HRESULT Collection::remove_any(const VARIANT* position) noexcept {
  std::size_t index;
  const HRESULT hr = index_of(position, &index);
  if (FAILED(hr)) return hr;
  IDispatch* removed = at(index);
  if (index < size_ / 2) {
    for (std::size_t i = index; i > 0; --i) at(i) = at(i - 1);
    head_ = (head_ + 1) & (capacity_ - 1);
  } else {
    for (std::size_t i = index; i + 1 < size_; ++i) at(i) = at(i + 1);
  }
  --size_;
  if (removed) removed->Release();  // last: its release may call back into anything
  return S_OK;
}

}  // namespace frame

/*
 * Storage management for a ring of counted object pointers: allocation, teardown, exchange and
 * growth.
 */
#include "frame/collection.h"

#include <utility>

#include "frame/memory.h"

namespace frame {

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

HRESULT Collection::grow() noexcept {
  // Doubling from 16 keeps the capacity a power of two, which the mask in `at` needs.
  const std::size_t capacity = capacity_ ? capacity_ * 2 : 16;
  if (capacity > static_cast<std::size_t>(0x7FFFFFFF) / sizeof(IDispatch*)) return E_OUTOFMEMORY;
  auto* slots = static_cast<IDispatch**>(memory::allocate(capacity * sizeof(IDispatch*)));
  if (!slots) return E_OUTOFMEMORY;
  // Unrolls the ring: with capacity 16 and head_ 5, index 11 moves from slot 0 to slot 11. Counts
  // move with the pointers.
  for (std::size_t i = 0; i < size_; ++i) slots[i] = at(i);
  memory::release(slots_, capacity_ * sizeof(IDispatch*));
  slots_ = slots;
  capacity_ = capacity;
  head_ = 0;
  return S_OK;
}

}  // namespace frame

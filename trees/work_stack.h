// WorkStack: the explicit stack of a teardown walk, in the library's own blocks, so that a tree as
// deep as Count is walked in a loop with no deep call stack. Growing may fail (out of memory); each
// walk says what it does then.
#pragma once

#include <cstddef>
#include <type_traits>

#include "frame/contract.h"
#include "frame/memory.h"

namespace trees {

template <class T>
class WorkStack {
  static_assert(std::is_trivially_copyable_v<T>, "entries are moved as bytes");

 public:
  WorkStack() noexcept = default;
  WorkStack(const WorkStack&) = delete;
  WorkStack& operator=(const WorkStack&) = delete;
  ~WorkStack() { frame::memory::release(items_, capacity_ * sizeof(T)); }

  /// False when the stack is full and cannot grow; nothing is pushed then.
  [[nodiscard]] bool push(const T& item) noexcept {
    if (size_ == capacity_) {
      const std::size_t capacity = capacity_ ? capacity_ * 2 : 64;
      void* grown = frame::memory::resize(items_, capacity_ * sizeof(T), capacity * sizeof(T));
      if (!grown) return false;
      items_ = static_cast<T*>(grown);
      capacity_ = capacity;
    }
    items_[size_++] = item;
    return true;
  }
  T& top() noexcept {
    TARVENIX_EXPECT(size_ > 0, "only a stack with entries has a top");
    return items_[size_ - 1];
  }
  T pop() noexcept {
    TARVENIX_EXPECT(size_ > 0, "only a stack with entries is popped");
    return items_[--size_];
  }
  T& operator[](std::size_t i) noexcept {
    TARVENIX_EXPECT(i < size_, "an entry is read below the top");
    return items_[i];
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  T* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace trees

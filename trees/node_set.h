// NodeSet: the nodes a walk has entered, so that it enters each distinct node at most once whatever
// the nodes answer. Open addressing over a power-of-two table of pointers in the library's own
// blocks, at most half full; it grows as nodes are added, so its size follows the number of distinct
// nodes met. Growing may fail (out of memory): add() then says so, and each walk decides what that
// means for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/memory.h"

namespace trees {

class NodeSet {
 public:
  enum Added { kAdded, kPresent, kFull };

  NodeSet() noexcept = default;
  NodeSet(const NodeSet&) = delete;
  NodeSet& operator=(const NodeSet&) = delete;
  ~NodeSet() { frame::memory::release(slots_, capacity_ * sizeof(const void*)); }

  /// Adds `p` (not null); kFull when it was not there and the table cannot grow.
  Added add(const void* p) noexcept {
    if (capacity_ && find(p)) return kPresent;
    if (2 * (size_ + 1) > capacity_ && !grow()) return kFull;
    *slot(p) = p;
    ++size_;
    return kAdded;
  }
  bool contains(const void* p) const noexcept { return capacity_ && find(p); }

 private:
  static std::size_t hash(const void* p) noexcept {
    const auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    return static_cast<std::size_t>((v >> 3) * 0x9E3779B97F4A7C15ull >> 16);
  }
  /// The slot holding `p`, or the empty one where it would go.
  const void** slot(const void* p) const noexcept {
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = hash(p) & mask;; i = (i + 1) & mask) {
      if (!slots_[i] || slots_[i] == p) return &slots_[i];
    }
  }
  bool find(const void* p) const noexcept { return *slot(p) == p; }
  bool grow() noexcept {
    const std::size_t capacity = capacity_ ? capacity_ * 2 : 64;
    auto* grown = static_cast<const void**>(frame::memory::allocate(capacity * sizeof(const void*)));
    if (!grown) return false;
    for (std::size_t i = 0; i < capacity; ++i) grown[i] = nullptr;
    const void** old = slots_;
    const std::size_t old_capacity = capacity_;
    slots_ = grown;
    capacity_ = capacity;
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old[i]) *slot(old[i]) = old[i];
    }
    frame::memory::release(old, old_capacity * sizeof(const void*));
    return true;
  }

  const void** slots_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace trees

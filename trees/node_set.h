// NodeSet: the nodes a walk has entered, so that it enters each distinct node at most once whatever
// the nodes answer. Open addressing over a power-of-two table of pointers in the library's own
// blocks, at most half full; it grows as nodes are added, so its size follows the number of distinct
// nodes met. Growing may fail (out of memory): add() then says so, and each walk decides what that
// means for it.
//
// A recorded address must not come back as another node while it is recorded: the walk lets go of
// a recorded node through let_go(), which forgets a library node that goes at once and keeps the
// count on any other (one held elsewhere, or a client's, whose count says nothing) until the set
// goes, so that no new node can be made at its address meanwhile. Out of memory to keep a count,
// the address stays recorded: a node made there later counts as entered, and the walk, which then
// does not follow the link to it, still enters each node at most once.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "frame/contract.h"
#include "frame/memory.h"
#include "trees/work_stack.h"

namespace trees {

class NodeSet {
 public:
  enum Added { kAdded, kPresent, kFull };

  NodeSet() noexcept = default;
  NodeSet(const NodeSet&) = delete;
  NodeSet& operator=(const NodeSet&) = delete;
  ~NodeSet() {
    frame::memory::release(slots_, capacity_ * sizeof(const void*));
    for (std::size_t i = 0; i < kept_.size(); ++i) kept_[i]->Release();  // in the order they were let go of
  }

  /// Adds `p` (not null); kFull when it was not there and the table cannot grow.
  Added add(const void* p) noexcept {
    TARVENIX_EXPECT(p, "only a node is recorded");
    if (capacity_ && find(p)) return kPresent;
    if (2 * (size_ + 1) > capacity_ && !grow()) return kFull;
    *slot(p) = p;
    ++size_;
    TARVENIX_EXPECT(2 * size_ <= capacity_, "the table is at most half full");
    return kAdded;
  }
  bool contains(const void* p) const noexcept { return capacity_ && find(p); }

  /// Drops the caller's count on node `p` (`library`: one of the library's own, whose count is
  /// exact), as said above; true when `p` is forgotten (or was never recorded).
  bool let_go(IUnknown* p, bool library) noexcept {
    TARVENIX_EXPECT(p, "only a node is let go of");
    if (!contains(p)) {
      p->Release();
      return true;
    }
    if (library && p->Release() == 0) {
      forget(p);
      return true;
    }
    if (library) p->AddRef();
    if (!kept_.push(p)) p->Release();  // out of memory: recorded still
    return false;
  }
  /// Takes `p` out, moving back the entries after it that probed past its slot.
  void forget(const void* p) noexcept {
    if (!capacity_) return;
    const std::size_t mask = capacity_ - 1;
    const void** hole = slot(p);
    if (*hole != p) return;
    *hole = nullptr;
    TARVENIX_EXPECT(size_ > 0, "a recorded node is counted");
    --size_;
    std::size_t i = static_cast<std::size_t>(hole - slots_);
    for (std::size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
      const std::size_t home = hash(slots_[j]) & mask;
      // The entry at j stays where it is when its home lies cyclically in (i, j].
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        slots_[j] = nullptr;
        i = j;
      }
    }
  }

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

  WorkStack<IUnknown*> kept_;  // counted
  const void** slots_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace trees

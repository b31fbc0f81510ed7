// Heap2: the tree whose nodes carry no parent link. Delete learns each parent on its way down; the
// terminate hook clears every child link bottom-up (destroy_subtree) with an explicit stack, so a
// chain as deep as Count needs no deep stack.
#pragma once

#include "trees/heap_node2.h"
#include "trees/tree.h"
#include "Tarvenix.h"

namespace tarvenix {

class Heap2 final : public trees::Tree<Heap2, _Heap2, HeapNode2, _HeapNode2> {
 public:
  static const frame::MemberTable members;

 private:
  friend class frame::Object<Heap2, _Heap2>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  Heap2() = default;
  ~Heap2() = default;

  void terminate() noexcept;
  /// Clears every child link below and of `top`, children before their parent, left before right.
  static void destroy_subtree(_HeapNode2* top) noexcept;
};

}  // namespace tarvenix

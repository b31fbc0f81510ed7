// HeapNode2: a node of a Heap2, the shared node members and no parent link.
#pragma once

#include "trees/tree_node.h"
#include "Tarvenix.h"

namespace tarvenix {

class HeapNode2 final : public trees::TreeNode<HeapNode2, _HeapNode2> {
 public:
  static const frame::MemberTable members;

 private:
  friend class frame::Object<HeapNode2, _HeapNode2>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  HeapNode2() = default;
  ~HeapNode2() = default;
};

}  // namespace tarvenix

// Heap2: the tree whose nodes carry no parent link. Delete learns each parent on its way down and
// hands node and parent to RemoveNode; the terminate hook clears every child link bottom-up
// (DestroySubtree) with an explicit stack, so a chain as deep as Count needs no deep stack.
#pragma once

#include "trees/heap_node2.h"
#include "trees/tree.h"
#include "Tarvenix.h"

namespace tarvenix {

class Heap2 final : public trees::Tree<Heap2, _Heap2, HeapNode2, _HeapNode2> {
 public:
  static const frame::MemberTable members;

  /// Removes the entry FindInHeap(Value, ItemKey) finds; False when there is none.
  HRESULT STDMETHODCALLTYPE Delete(BSTR ItemKey, float Value, VARIANT_BOOL* out) noexcept override;

 private:
  friend class frame::Object<Heap2, _Heap2>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  Heap2() = default;
  ~Heap2() = default;

  void terminate() noexcept;
  /// Unlinks `node`, hung below `parent` (null for the top), and puts its replacement in its place.
  HRESULT remove_node(NodeRef& node, NodeRef& parent) noexcept;
  /// Clears every child link below and of `top`, children before their parent, left before right.
  static void destroy_subtree(_HeapNode2* top) noexcept;
};

}  // namespace tarvenix

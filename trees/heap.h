// Heap: the tree whose nodes link to their parents. Delete relinks around the removed node;
// DestroyHeap unlinks every node bottom-up, driven by Count. The terminate hook runs the same walk
// with a stack of its own instead of ParentNode, made safe against any links a client wrote (it
// enters each node at most once), on to the last node whatever Count says, so no cycle outlives
// the Heap.
#pragma once

#include "trees/heap_node.h"
#include "trees/tree.h"
#include "Tarvenix.h"

namespace tarvenix {

class Heap final : public trees::Tree<Heap, _Heap, HeapNode, _HeapNode> {
 public:
  static const frame::MemberTable members;

  /// Unlinks leaves in post-order while Count > 0, one per step down Count. Always False.
  HRESULT STDMETHODCALLTYPE DestroyHeap(VARIANT_BOOL* out) noexcept override;

 private:
  friend class frame::Object<Heap, _Heap>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  Heap() = default;
  ~Heap() = default;

  void terminate() noexcept;
  /// Unlinks every node still below TopNode, and TopNode := null; needs no memory to finish.
  /// Where the terminate hook's walk ran out of memory.
  void unlink_rest() noexcept;
};

}  // namespace tarvenix

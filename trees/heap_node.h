// HeapNode: a node of a Heap, with a link to its parent besides the shared node members.
#pragma once

#include "trees/tree_node.h"
#include "Tarvenix.h"

namespace tarvenix {

class HeapNode final : public trees::TreeNode<HeapNode, _HeapNode> {
 public:
  static const frame::MemberTable members;

  HRESULT STDMETHODCALLTYPE get_ParentNode(_HeapNode** out) noexcept override { return parent_.copy_out(out, &fail); }
  HRESULT STDMETHODCALLTYPE putref_ParentNode(_HeapNode* value) noexcept override {
    parent_.reset(value);
    return S_OK;
  }

  frame::Owned<_HeapNode> parent_;  // let go of before the shared members

 private:
  friend class frame::Object<HeapNode, _HeapNode>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  HeapNode() = default;
  ~HeapNode() = default;
};

}  // namespace tarvenix

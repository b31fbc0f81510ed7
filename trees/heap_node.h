// HeapNode: a node of a Heap, with a link to its parent besides the shared node members.
#pragma once

#include "trees/tree_node.h"
#include "Tarvenix.h"

namespace tarvenix {

class HeapNode final : public trees::TreeNode<HeapNode, _HeapNode> {
 public:
  static const frame::MemberTable members;

  HRESULT STDMETHODCALLTYPE get_ParentNode(_HeapNode** out) noexcept override {
    return frame::copy_out(parent_, out, &fail);
  }
  HRESULT STDMETHODCALLTYPE putref_ParentNode(_HeapNode* value) noexcept override {
    frame::assign(parent_, value);
    return S_OK;
  }

  _HeapNode* parent_ = nullptr;

 private:
  friend class frame::Object<HeapNode, _HeapNode>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  HeapNode() noexcept { remember_vtable(); }
  ~HeapNode() {
    if (parent_) parent_->Release();
  }
};

}  // namespace tarvenix

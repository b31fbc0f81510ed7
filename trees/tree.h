// The members both trees share: TopNode, Count, Add, FindInHeap, GetLeftMostElement and
// FindFreeSpace. The tree is an unbalanced binary search tree of nodes keyed by a float Value and
// a string ItemKey; ties (and NaN) go left, so the leftmost node holds the smallest Value.
//
// Invariants kept by Add and Delete and trusted by every walk (nothing checks them; a client may
// rewrite any link): everything below a node's LeftChild is not greater than the node, everything
// below its RightChild is greater; Count is the number of nodes below TopNode. Emptiness is judged
// by TopNode alone. Every walk is a loop over links; a tree fed sorted values is a chain as deep as
// Count and needs no more stack than a single node.
#pragma once

#include <cstdint>
#include <type_traits>

#include "frame/com_ref.h"
#include "frame/object.h"
#include "trees/tree_walk.h"

/// In a tree's member: returns a failure of a node call, with that node's own error info.
#define RETURN_IF_FAILED(expr)            \
  do {                                    \
    const HRESULT hr_ = (expr);           \
    if (FAILED(hr_)) return pass_on(hr_); \
  } while (0)

namespace trees {

inline LONG plus(LONG n, int d) noexcept {
  return static_cast<LONG>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(d));
}

template <class Derived, class Itf, class Node, class NodeItf>
class Tree : public frame::Object<Derived, Itf> {
  using Base = frame::Object<Derived, Itf>;

 protected:
  using W = Nodes<Node, NodeItf>;
  using NodeRef = Ref<NodeItf>;
  static constexpr bool kParentLinks = requires(Node* n) { n->parent_; };

  static HRESULT fail(HRESULT hr) noexcept { return Base::fail(hr); }
  /// A failure from a node that is not the library's passes on with its own error info.
  static HRESULT pass_on(HRESULT hr) noexcept { return frame::pass_on(hr, __uuidof(Itf)); }

 public:
  HRESULT STDMETHODCALLTYPE get_TopNode(NodeItf** out) noexcept override {
    return frame::copy_out(top_, out, &Base::fail);
  }
  HRESULT STDMETHODCALLTYPE putref_TopNode(NodeItf* value) noexcept override {
    frame::assign(top_, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Count(LONG* out) noexcept override {
    if (!out) return fail(E_POINTER);
    *out = count_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Count(LONG value) noexcept override {
    count_ = value;
    return S_OK;
  }

  /// Hangs a new leaf holding `*Obj`, `*Value` and a copy of `*ItemKey` where FindFreeSpace says.
  /// Never looks for an existing entry. The result is always null.
  HRESULT STDMETHODCALLTYPE Add(IDispatch** Obj, float* Value, BSTR* ItemKey, NodeItf** out) noexcept override {
    if (!Obj || !Value || !ItemKey || !out) return fail(E_POINTER);
    *out = nullptr;
    Node* node;
    HRESULT hr = frame::make(&node);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = node->put_ItemKey(*ItemKey))) {
      node->release();
      return fail(hr);
    }
    frame::assign(node->item_, *Obj);
    node->value_ = *Value;
    if (!top_) {
      top_ = node;  // takes over the creation count
    } else {
      NodeRef at;
      Side side = kLeft;
      hr = W::find_free_space(top_, *Value, &at, &side);
      if (SUCCEEDED(hr)) {
        if constexpr (kParentLinks) node->parent_ = at.share();
        hr = W::set_child(at.get(), side, node);
      }
      node->release();
      if (FAILED(hr)) return pass_on(hr);
    }
    count_ = plus(count_, 1);
    return S_OK;
  }

  /// The first entry met from the top with an equal Value and the same key, or null.
  HRESULT STDMETHODCALLTYPE FindInHeap(float* Value, BSTR* ItemKey, NodeItf** out) noexcept override {
    if (!Value || !ItemKey || !out) return fail(E_POINTER);
    *out = nullptr;
    if (!top_) return fail(frame::kObjectNotSet);
    NodeRef found;
    const HRESULT hr = W::find(top_, *Value, *ItemKey, &found, nullptr);
    if (FAILED(hr)) return pass_on(hr);
    *out = found.share();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetLeftMostElement(NodeItf** out) noexcept override {
    if (!out) return fail(E_POINTER);
    *out = nullptr;
    NodeRef found;
    const HRESULT hr = W::leftmost(top_, &found);
    if (FAILED(hr)) return pass_on(hr);
    *out = found.share();
    return S_OK;
  }

  /// The node a new node of `*Value` would hang below; `*LeftOrRight` (written once, at the end)
  /// says on which side: 0 left, 1 right.
  HRESULT STDMETHODCALLTYPE FindFreeSpace(float* Value, LONG* LeftOrRight, NodeItf** out) noexcept override {
    if (!Value || !LeftOrRight || !out) return fail(E_POINTER);
    *out = nullptr;
    if (!top_) return fail(frame::kObjectNotSet);
    NodeRef at;
    Side side = kLeft;
    const HRESULT hr = W::find_free_space(top_, *Value, &at, &side);
    if (FAILED(hr)) return pass_on(hr);
    *LeftOrRight = side;
    *out = at.share();
    return S_OK;
  }

 protected:
  Tree() = default;
  ~Tree() {
    if (top_) top_->Release();
  }

  /// TopNode := value.
  void set_top(NodeItf* value) noexcept { frame::assign(top_, value); }

  NodeItf* top_ = nullptr;
  LONG count_ = 0;
  LONG promote_right_ = 0;  // 0: a deleted node with two children gives way to its left child
};

}  // namespace trees

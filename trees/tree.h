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

#include "frame/object.h"
#include "frame/owned.h"
#include "trees/tree_walk.h"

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
  static constexpr bool kParentLinks = W::kParentLinks;

  static HRESULT fail(HRESULT hr) noexcept { return Base::fail(hr); }
  /// A failure from a node that is not the library's passes on with its own error info.
  static HRESULT pass_on(HRESULT hr) noexcept { return frame::pass_on(hr, __uuidof(Itf)); }

 public:
  HRESULT STDMETHODCALLTYPE get_TopNode(NodeItf** out) noexcept override { return top_.copy_out(out, &Base::fail); }
  /// Pinned: letting go of the old top may release its element, whose release may drop the
  /// client's last reference to this tree.
  HRESULT STDMETHODCALLTYPE putref_TopNode(NodeItf* value) noexcept override {
    const auto pin = this->pin();
    top_.reset(value);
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
    if (FAILED(hr)) return fail(hr);
    if (FAILED(hr = node->key_.assign(*ItemKey))) {
      node->release();
      return fail(hr);
    }
    node->item_.reset(*Obj);
    node->value_ = *Value;
    W w(owner());
    if (!top_) {
      top_.adopt(node);  // takes over the creation count
    } else {
      NodeRef at;
      Side side = kLeft;
      hr = w.find_free_space(top_.get(), *Value, &at, &side);
      if (SUCCEEDED(hr)) {
        if constexpr (kParentLinks) node->parent_.adopt(at.share());
        hr = w.set_child(at.get(), side, node);
      }
      node->release();
      if (FAILED(hr)) return pass_on(hr);
    }
    count_ = plus(count_, 1);
    return S_OK;
  }

  /// Removes the entry FindInHeap(Value, ItemKey) finds and relinks the tree around it; False when
  /// there is none. The removed node goes when the last reference to it does, after the relinking
  /// and Count are final: letting go of it may release its element, which may call back in here.
  HRESULT STDMETHODCALLTYPE Delete(BSTR ItemKey, float Value, VARIANT_BOOL* out) noexcept override {
    if (!out) return fail(E_POINTER);
    *out = VARIANT_FALSE;
    if (!top_) return fail(frame::kObjectNotSet);
    W w(owner());
    NodeRef node, parent;
    // A kind with parent links asks the node for its parent; the other learns it on the way down.
    HRESULT hr;
    if (failed(w.find(top_.get(), Value, ItemKey, &node, kParentLinks ? nullptr : &parent), &hr)) return pass_on(hr);
    if (!node) return S_OK;
    node.hold();
    if constexpr (kParentLinks) {
      if (failed(w.parent_of(node.get(), &parent), &hr)) return pass_on(hr);
    }
    parent.hold();
    if (failed(unlink(w, node, parent), &hr)) return pass_on(hr);
    count_ = plus(count_, -1);
    *out = VARIANT_TRUE;
    // Letting go of the removed node may release its element, whose release may drop the client's
    // last reference to this tree: pinned then until the member returns. A library node someone
    // else holds stays alive (as it does when a drain holds the node it deletes), and needs no pin.
    if (Node* const own = frame::as_library<Node>(node.get()); own && own->shared()) return S_OK;
    const auto pin = this->pin();
    parent.reset();
    node.reset();
    return S_OK;
  }

  /// The first entry met from the top with an equal Value and the same key, or null.
  HRESULT STDMETHODCALLTYPE FindInHeap(float* Value, BSTR* ItemKey, NodeItf** out) noexcept override {
    if (!Value || !ItemKey || !out) return fail(E_POINTER);
    *out = nullptr;
    if (!top_) return fail(frame::kObjectNotSet);
    W w(owner());
    NodeRef found;
    const HRESULT hr = w.find(top_.get(), *Value, *ItemKey, &found, nullptr);
    if (FAILED(hr)) return pass_on(hr);
    *out = found.detach();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetLeftMostElement(NodeItf** out) noexcept override {
    if (!out) return fail(E_POINTER);
    *out = nullptr;
    W w(owner());
    NodeRef found;
    const HRESULT hr = w.leftmost(top_.get(), &found);
    if (FAILED(hr)) return pass_on(hr);
    *out = found.detach();
    return S_OK;
  }

  /// The node a new node of `*Value` would hang below; `*LeftOrRight` (written once, at the end)
  /// says on which side: 0 left, 1 right.
  HRESULT STDMETHODCALLTYPE FindFreeSpace(float* Value, LONG* LeftOrRight, NodeItf** out) noexcept override {
    if (!Value || !LeftOrRight || !out) return fail(E_POINTER);
    *out = nullptr;
    if (!top_) return fail(frame::kObjectNotSet);
    W w(owner());
    NodeRef at;
    Side side = kLeft;
    const HRESULT hr = w.find_free_space(top_.get(), *Value, &at, &side);
    if (FAILED(hr)) return pass_on(hr);
    *LeftOrRight = side;
    *out = at.detach();
    return S_OK;
  }

 protected:
  Tree() = default;
  ~Tree() = default;

  /// TopNode := value.
  void set_top(NodeItf* value) noexcept { top_.reset(value); }
  /// What a member's walk pins from its first call into a client's node on.
  IUnknown* owner() noexcept { return static_cast<Itf*>(this); }

  /// Puts the replacement of `node` (hung below `parent`, null for the top) into its place. Every
  /// step may call a node a client made; a failure stops there and the links changed before it
  /// stay changed. The parent-link steps do nothing for a kind without parent links.
  HRESULT unlink(W& w, NodeRef& node, NodeRef& parent) noexcept {
    NodeRef left, right;
    HRESULT hr = w.held_child(node.get(), kLeft, &left);
    if (SUCCEEDED(hr)) hr = w.held_child(node.get(), kRight, &right);
    if (FAILED(hr)) return hr;
    Side side = kLeft;  // node's link in its parent
    if (parent && FAILED(hr = w.side_in(parent.get(), node.get(), &side))) return hr;
    // Puts `x` where `node` hung.
    auto replace = [&](NodeItf* x) noexcept -> HRESULT {
      if (!parent) {
        set_top(x);
        return S_OK;
      }
      return w.set_child(parent.get(), side, x);
    };

    if (!left || !right || left.get() == right.get()) {  // one child (or one node twice) takes the place
      NodeRef& only = left ? left : right;
      if (!only) return replace(nullptr);
      if (!parent) {
        set_top(only.get());
        return w.set_parent(only.get(), nullptr);
      }
      if (FAILED(hr = w.set_parent(only.get(), parent.get()))) return hr;
      return replace(only.get());
    }

    // Two children: the promoted child takes the place, the other becomes its inner child, and
    // the promoted child's former inner subtree is hung again where FindFreeSpace puts it.
    const bool left_promoted = promote_right_ == 0;
    NodeRef& promoted = left_promoted ? left : right;
    NodeRef& other = left_promoted ? right : left;
    const Side inner = left_promoted ? kRight : kLeft;
    NodeRef displaced;
    if (FAILED(hr = w.held_child(promoted.get(), inner, &displaced))) return hr;
    if (displaced && FAILED(hr = w.set_parent(displaced.get(), nullptr))) return hr;
    if (FAILED(hr = w.set_child(promoted.get(), inner, other.get()))) return hr;
    if (FAILED(hr = w.set_parent(other.get(), promoted.get()))) return hr;
    if (FAILED(hr = w.set_parent(promoted.get(), parent.get()))) return hr;
    if (FAILED(hr = replace(promoted.get()))) return hr;
    if (displaced) {
      float value;
      if (FAILED(hr = w.value(displaced.get(), &value))) return hr;
      if (!top_) {  // a node a client made emptied the tree on the way: the subtree is all of it
        set_top(displaced.get());
        if (FAILED(hr = w.set_parent(displaced.get(), nullptr))) return hr;
      } else {
        NodeRef at;
        Side at_side = kLeft;
        if (FAILED(hr = w.find_free_space(top_.get(), value, &at, &at_side))) return hr;
        at.hold();  // the calls below may run a client's code, which may cut `at` off the tree
        if (FAILED(hr = w.set_parent(displaced.get(), at.get()))) return hr;
        if (FAILED(hr = w.set_child(at.get(), at_side, displaced.get()))) return hr;
      }
    }
    promote_right_ ^= 1;
    return S_OK;
  }

  frame::Owned<NodeItf> top_;
  LONG count_ = 0;
  LONG promote_right_ = 0;  // 0: a deleted node with two children gives way to its left child
};

}  // namespace trees

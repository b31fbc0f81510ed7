#include "trees/heap.h"

#include "frame/memory.h"
#include <iterator>

namespace tarvenix {
namespace {

using trees::kLeft;
using trees::kRight;
using trees::Side;
using W = trees::Nodes<HeapNode, _HeapNode>;
using NodeRef = trees::Ref<_HeapNode>;

const frame::Member kMembers[] = {
    frame::get<&Heap::get_TopNode>(L"TopNode", 1),
    frame::putref<&Heap::putref_TopNode>(L"TopNode", 1),
    frame::get<&Heap::get_Count>(L"Count", 2),
    frame::put<&Heap::put_Count>(L"Count", 2),
    frame::method<&Heap::Delete, true>(L"Delete", 3, {L"ItemKey", L"Value"}, 2),
    frame::method<&Heap::Add, true>(L"Add", 4, {L"Obj", L"Value", L"ItemKey"}, 3),
    frame::method<&Heap::FindInHeap, true>(L"FindInHeap", 5, {L"Value", L"ItemKey"}, 2),
    frame::method<&Heap::GetLeftMostElement, true>(L"GetLeftMostElement", 6, {}, 0),
    frame::method<&Heap::FindFreeSpace, true, 0b10>(L"FindFreeSpace", 7, {L"Value", L"LeftOrRight"}, 2),
    frame::method<&Heap::DestroyHeap, true>(L"DestroyHeap", 8, {}, 0),
};

HRESULT parent_of(_HeapNode* n, NodeRef* out) noexcept {
  if (HeapNode* own = HeapNode::own(n)) {
    *out = W::from_field(own->parent_);
    return S_OK;
  }
  _HeapNode* p = nullptr;
  const HRESULT hr = n->get_ParentNode(&p);
  if (FAILED(hr)) {
    if (p) p->Release();
    return hr;
  }
  *out = NodeRef::counted(p);
  return S_OK;
}

HRESULT set_parent(_HeapNode* n, _HeapNode* value) noexcept {
  if (HeapNode* own = HeapNode::own(n)) {
    W::assign(own->parent_, value);
    return S_OK;
  }
  return n->putref_ParentNode(value);
}


}  // namespace

const frame::MemberTable Heap::members = {&IID__Heap, kMembers, std::size(kMembers)};

// Puts `node`'s replacement into its place. Every step may call a node a client made; a failure
// stops there and the links changed before it stay changed.
HRESULT Heap::relink(NodeRef& node) noexcept {
  NodeRef parent, left, right;
  RETURN_IF_FAILED(parent_of(node.get(), &parent));
  parent.hold();
  RETURN_IF_FAILED(W::held_child(node.get(), kLeft, &left));
  RETURN_IF_FAILED(W::held_child(node.get(), kRight, &right));
  Side side = kLeft;  // node's link in its parent
  if (parent) RETURN_IF_FAILED(W::side_in(parent.get(), node.get(), &side));

  // Puts `x` where `node` hung.
  auto replace = [&](_HeapNode* x) noexcept -> HRESULT {
    if (!parent) {
      set_top(x);
      return S_OK;
    }
    return W::set_child(parent.get(), side, x);
  };

  if (!left || !right || left.get() == right.get()) {  // one child (or one node twice) takes the place
    NodeRef& only = left ? left : right;
    if (!only) return replace(nullptr);
    if (!parent) {
      set_top(only.get());
      return set_parent(only.get(), nullptr);
    }
    RETURN_IF_FAILED(set_parent(only.get(), parent.get()));
    return replace(only.get());
  }

  // Two children: the promoted child takes the place, the other becomes its inner child, and
  // the promoted child's former inner subtree is hung again where FindFreeSpace puts it.
  const bool left_promoted = promote_right_ == 0;
  NodeRef& promoted = left_promoted ? left : right;
  NodeRef& other = left_promoted ? right : left;
  const Side inner = left_promoted ? kRight : kLeft;
  NodeRef displaced;
  RETURN_IF_FAILED(W::held_child(promoted.get(), inner, &displaced));
  if (displaced) RETURN_IF_FAILED(set_parent(displaced.get(), nullptr));
  RETURN_IF_FAILED(W::set_child(promoted.get(), inner, other.get()));
  RETURN_IF_FAILED(set_parent(other.get(), promoted.get()));
  RETURN_IF_FAILED(set_parent(promoted.get(), parent.get()));
  RETURN_IF_FAILED(replace(promoted.get()));
  if (displaced) {
    float value;
    RETURN_IF_FAILED(W::value(displaced.get(), &value));
    NodeRef at;
    Side at_side = kLeft;
    RETURN_IF_FAILED(W::find_free_space(top_, value, &at, &at_side));
    RETURN_IF_FAILED(set_parent(displaced.get(), at.get()));
    RETURN_IF_FAILED(W::set_child(at.get(), at_side, displaced.get()));
  }
  promote_right_ ^= 1;
  return S_OK;
}

HRESULT Heap::Delete(BSTR ItemKey, float Value, VARIANT_BOOL* out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = VARIANT_FALSE;
  if (!top_) return fail(frame::kObjectNotSet);
  NodeRef node;
  RETURN_IF_FAILED(W::find(top_, Value, ItemKey, &node, nullptr));
  if (!node) return S_OK;
  node.hold();  // the removed node goes when the last link to it does, after the relinking
  const HRESULT hr = relink(node);
  if (FAILED(hr)) return hr;
  count_ = trees::plus(count_, -1);
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT Heap::DestroyHeap(VARIANT_BOOL* out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = VARIANT_FALSE;
  NodeRef current = W::from_field(top_);
  current.hold();
  while (count_ > 0) {
    if (!current) return fail(frame::kObjectNotSet);
    NodeRef next;
    RETURN_IF_FAILED(W::held_child(current.get(), kLeft, &next));
    if (!next) RETURN_IF_FAILED(W::held_child(current.get(), kRight, &next));
    if (next) {
      current = std::move(next);
      continue;
    }
    // A leaf: cut its link in its parent and climb; the leaf goes when the walk lets go of it.
    NodeRef parent;
    RETURN_IF_FAILED(parent_of(current.get(), &parent));
    if (!parent) {
      current.reset();
      set_top(nullptr);
    } else {
      parent.hold();
      Side side = kLeft;
      RETURN_IF_FAILED(W::side_in(parent.get(), current.get(), &side));
      RETURN_IF_FAILED(W::set_child(parent.get(), side, nullptr));
      current = std::move(parent);
    }
    count_ = trees::plus(count_, -1);
  }
  return S_OK;
}

void Heap::terminate() noexcept {
  VARIANT_BOOL ignored;
  DestroyHeap(&ignored);
  // What a Count smaller than the tree left linked: every link below TopNode is cut, child links
  // before descending (so a node is reached at most once per link). Pending nodes wait on a stack;
  // when it cannot be made or grown, in a list threaded through their own ParentNode, which the
  // walk clears anyway, so running out of memory leaves no cycle behind.
  _HeapNode* root = top_;
  top_ = nullptr;
  if (!root) return;
  std::size_t size = 0, capacity = 64;
  auto** stack = static_cast<_HeapNode**>(frame::memory::allocate(capacity * sizeof(_HeapNode*)));
  if (!stack) capacity = 0;
  NodeRef threaded;
  auto wait = [&](NodeRef& node) noexcept {  // `node` holds a count
    if (size == capacity) {
      void* grown = capacity ? frame::memory::resize(stack, capacity * sizeof(_HeapNode*),
                                                     capacity * 2 * sizeof(_HeapNode*))
                             : nullptr;
      if (!grown) {
        set_parent(node.get(), threaded.get());
        threaded = std::move(node);
        return;
      }
      stack = static_cast<_HeapNode**>(grown);
      capacity *= 2;
    }
    stack[size++] = node.share();
    node.reset();
  };
  NodeRef top = NodeRef::counted(root);
  wait(top);
  for (;;) {
    NodeRef node;
    if (size) {
      node = NodeRef::counted(stack[--size]);
    } else if (threaded) {
      node = std::move(threaded);
      if (FAILED(parent_of(node.get(), &threaded))) threaded.reset();
      threaded.hold();
    } else {
      break;
    }
    for (const Side side : {kRight, kLeft}) {
      NodeRef child;
      if (SUCCEEDED(W::child(node.get(), side, &child)) && child) {
        child.hold();
        W::set_child(node.get(), side, nullptr);
        wait(child);
      }
    }
    set_parent(node.get(), nullptr);
  }
  frame::memory::release(stack, capacity * sizeof(_HeapNode*));
  SetErrorInfo(0, nullptr);
}

}  // namespace tarvenix

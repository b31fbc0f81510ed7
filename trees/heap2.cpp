#include "trees/heap2.h"

#include "frame/memory.h"
#include <iterator>

namespace tarvenix {
namespace {

using trees::kLeft;
using trees::kRight;
using trees::Side;
using W = trees::Nodes<HeapNode2, _HeapNode2>;
using NodeRef = trees::Ref<_HeapNode2>;

const frame::Member kMembers[] = {
    frame::get<&Heap2::get_TopNode>(L"TopNode", 1),
    frame::putref<&Heap2::putref_TopNode>(L"TopNode", 1),
    frame::get<&Heap2::get_Count>(L"Count", 2),
    frame::put<&Heap2::put_Count>(L"Count", 2),
    frame::method<&Heap2::Delete, true>(L"Delete", 3, {L"ItemKey", L"Value"}, 2),
    frame::method<&Heap2::Add, true>(L"Add", 4, {L"Obj", L"Value", L"ItemKey"}, 3),
    frame::method<&Heap2::FindInHeap, true>(L"FindInHeap", 5, {L"Value", L"ItemKey"}, 2),
    frame::method<&Heap2::GetLeftMostElement, true>(L"GetLeftMostElement", 6, {}, 0),
    frame::method<&Heap2::FindFreeSpace, true, 0b10>(L"FindFreeSpace", 7, {L"Value", L"LeftOrRight"}, 2),
};


}  // namespace

const frame::MemberTable Heap2::members = {&IID__Heap2, kMembers, std::size(kMembers)};

HRESULT Heap2::Delete(BSTR ItemKey, float Value, VARIANT_BOOL* out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = VARIANT_FALSE;
  if (!top_) return fail(frame::kObjectNotSet);
  NodeRef node, parent;
  RETURN_IF_FAILED(W::find(top_, Value, ItemKey, &node, &parent));
  if (!node) return S_OK;
  node.hold();
  parent.hold();
  const HRESULT hr = remove_node(node, parent);
  if (FAILED(hr)) return hr;
  *out = VARIANT_TRUE;
  return S_OK;
}

// The removed node is let go by the caller, after Count is final: letting go of it may release its
// element, whose release may call back into this tree.
HRESULT Heap2::remove_node(NodeRef& node, NodeRef& parent) noexcept {
  NodeRef left, right;
  RETURN_IF_FAILED(W::held_child(node.get(), kLeft, &left));
  RETURN_IF_FAILED(W::held_child(node.get(), kRight, &right));
  Side side = kLeft;  // node's link in its parent
  if (parent) RETURN_IF_FAILED(W::side_in(parent.get(), node.get(), &side));
  auto replace = [&](_HeapNode2* x) noexcept -> HRESULT {
    if (!parent) {
      set_top(x);
      return S_OK;
    }
    return W::set_child(parent.get(), side, x);
  };

  if (!left && !right) {
    if (node.get() == top_) {
      set_top(nullptr);
    } else {
      RETURN_IF_FAILED(W::set_child(parent.get(), side, nullptr));
    }
  } else if (!left || !right || left.get() == right.get()) {  // one child, or the same node twice
    RETURN_IF_FAILED(replace(left ? left.get() : right.get()));
  } else {
    const bool left_promoted = promote_right_ == 0;
    NodeRef& promoted = left_promoted ? left : right;
    NodeRef& other = left_promoted ? right : left;
    const Side inner = left_promoted ? kRight : kLeft;
    NodeRef displaced;
    RETURN_IF_FAILED(W::held_child(promoted.get(), inner, &displaced));
    RETURN_IF_FAILED(W::set_child(promoted.get(), inner, other.get()));
    RETURN_IF_FAILED(replace(promoted.get()));
    if (displaced) {
      float value;
      RETURN_IF_FAILED(W::value(displaced.get(), &value));
      NodeRef at;
      Side at_side = kLeft;
      RETURN_IF_FAILED(W::find_free_space(top_, value, &at, &at_side));
      RETURN_IF_FAILED(W::set_child(at.get(), at_side, displaced.get()));
    }
    promote_right_ ^= 1;
  }
  count_ = trees::plus(count_, -1);
  return S_OK;
}

void Heap2::destroy_subtree(_HeapNode2* top) noexcept {
  // Post-order with an explicit stack: a node's links are cleared once both its subtrees have
  // been, so nodes and elements go in the order a recursive walk would release them.
  struct Pending {
    _HeapNode2* node;  // counted
    bool expanded;
  };
  std::size_t size = 0, capacity = 64;
  auto* stack = static_cast<Pending*>(frame::memory::allocate(capacity * sizeof(Pending)));
  top->AddRef();
  if (!stack) {  // out of memory: clear this node's links only; the rest goes by counting
    W::set_child(top, kLeft, nullptr);
    W::set_child(top, kRight, nullptr);
    top->Release();
    return;
  }
  stack[size++] = {top, false};
  while (size) {
    Pending& p = stack[size - 1];
    if (!p.expanded) {
      p.expanded = true;
      _HeapNode2* node = p.node;
      for (const Side side : {kRight, kLeft}) {  // the left subtree is cleared first
        NodeRef child;
        if (FAILED(W::child(node, side, &child)) || !child) continue;
        if (size == capacity) {
          void* grown = frame::memory::resize(stack, capacity * sizeof(Pending), capacity * 2 * sizeof(Pending));
          if (!grown) continue;  // out of memory: that subtree is released by counting alone
          stack = static_cast<Pending*>(grown);
          capacity *= 2;
        }
        stack[size++] = {child.share(), false};
      }
      continue;
    }
    _HeapNode2* node = p.node;
    --size;
    W::set_child(node, kLeft, nullptr);
    W::set_child(node, kRight, nullptr);
    node->Release();
  }
  frame::memory::release(stack, capacity * sizeof(Pending));
}

void Heap2::terminate() noexcept {
  if (!top_) return;
  destroy_subtree(top_);
  set_top(nullptr);
  SetErrorInfo(0, nullptr);
}

}  // namespace tarvenix

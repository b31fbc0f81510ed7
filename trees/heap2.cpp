#include "trees/heap2.h"

#include <iterator>

#include "trees/work_stack.h"

namespace tarvenix {
namespace {

using trees::kLeft;
using trees::kRight;
using trees::Side;
using W = trees::Nodes<HeapNode2, _HeapNode2>;
using NodeRef = trees::Ref<_HeapNode2>;

constexpr frame::Member kMembers[] = {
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

// Post-order with an explicit stack. Each node's child links are cut when the walk first enters
// it, so no link is followed twice and the walk ends on any links a client wrote, loops included;
// the entry keeps the counts those links held and lets go of them once both subtrees are done,
// left then right, which is when and in which order the links would have been cleared.
void Heap2::destroy_subtree(_HeapNode2* top) noexcept {
  struct Pending {
    _HeapNode2* node;   // held by the entry below it (or by the caller, for the top)
    _HeapNode2* left;   // counted, null until entered
    _HeapNode2* right;  // counted
    bool entered;
  };
  trees::WorkStack<Pending> stack;
  auto take = [](_HeapNode2* node, Side side) noexcept -> _HeapNode2* {
    NodeRef child;
    if (FAILED(W::held_child(node, side, &child)) || !child) return nullptr;
    W::set_child(node, side, nullptr);
    return child.detach();
  };
  if (!stack.push({top, nullptr, nullptr, false})) {  // out of memory: this node's links only
    W::set_child(top, kLeft, nullptr);
    W::set_child(top, kRight, nullptr);
    return;
  }
  while (!stack.empty()) {
    Pending& p = stack.top();
    if (!p.entered) {
      p.entered = true;
      p.left = take(p.node, kLeft);
      p.right = take(p.node, kRight);
      _HeapNode2* const left = p.left;
      _HeapNode2* const right = p.right;
      // Out of memory, a subtree is let go of by counting alone. (`p` may move when pushing.)
      if (right) (void)stack.push({right, nullptr, nullptr, false});
      if (left) (void)stack.push({left, nullptr, nullptr, false});
      continue;
    }
    const Pending done = stack.pop();
    if (done.left) done.left->Release();
    if (done.right) done.right->Release();
  }
}

void Heap2::terminate() noexcept {
  if (!top_) return;
  destroy_subtree(top_);
  set_top(nullptr);
}

}  // namespace tarvenix

#include "trees/heap2.h"

#include <cstddef>

#include "trees/node_set.h"
#include "trees/work_stack.h"
#include "Tarvenix_members.h"

namespace tarvenix {
namespace {

using trees::kLeft;
using trees::kRight;
using trees::Side;
using W = trees::Nodes<HeapNode2, _HeapNode2>;
using NodeRef = trees::Ref<_HeapNode2>;

// The slots of _Heap2's members in the order of the IDL, each checked against its row in
// Tarvenix_members.h. An [in, out] parameter is only read, unless its slot says otherwise.
constexpr auto kMembers = frame::rows<idl::Heap2>(
    frame::slot<&Heap2::get_TopNode>, frame::slot<&Heap2::putref_TopNode>, frame::slot<&Heap2::get_Count>,
    frame::slot<&Heap2::put_Count>, frame::slot<&Heap2::Delete>, frame::slot<&Heap2::Add>,
    frame::slot<&Heap2::FindInHeap>, frame::slot<&Heap2::GetLeftMostElement>,
    frame::slot<&Heap2::FindFreeSpace, 0b10>);  // LeftOrRight is written back; Value is only read

}  // namespace

const frame::MemberTable Heap2::members = frame::table<kMembers>(idl::Heap2::iid);

// Post-order with an explicit stack. Each node's child links are cut when the walk first enters
// it, so over the library's nodes no link is followed twice and the walk ends on any links a client
// wrote, loops included; the entry keeps the counts those links held and lets go of them once both
// subtrees are done, left then right, which is when and in which order the links would have been
// cleared. From the first node a client made on, the walk records every node it takes and enters
// none twice: such a node may answer anything and ignore the cut.
void Heap2::destroy_subtree(_HeapNode2* top) noexcept {
  struct Pending {
    _HeapNode2* node;   // held by the entry below it (or by the caller, for the top)
    _HeapNode2* left;   // counted, null until entered
    _HeapNode2* right;  // counted
    bool entered;
  };
  trees::WorkStack<Pending> stack;
  trees::NodeSet taken;
  bool watching = false;
  W w;
  auto watch = [&]() noexcept {
    watching = true;
    for (std::size_t i = 0; i < stack.size(); ++i) (void)taken.add(stack[i].node);
  };
  // A child of `node`, its link cut; `*enter` says whether the walk goes into it.
  auto take = [&](_HeapNode2* node, Side side, bool* enter) noexcept -> _HeapNode2* {
    *enter = false;
    NodeRef child;
    if (FAILED(w.held_child(node, side, &child)) || !child) return nullptr;
    w.set_child(node, side, nullptr);
    if (!watching && !W::is_library(child.get())) watch();
    *enter = !watching || taken.add(child.get()) == trees::NodeSet::kAdded;
    return child.detach();
  };
  if (!stack.push({top, nullptr, nullptr, false})) {  // out of memory: this node's links only
    w.set_child(top, kLeft, nullptr);
    w.set_child(top, kRight, nullptr);
    return;
  }
  if (!W::is_library(top)) watch();
  while (!stack.empty()) {
    Pending& p = stack.top();
    if (!p.entered) {
      p.entered = true;
      bool enter_left, enter_right;
      p.left = take(p.node, kLeft, &enter_left);
      p.right = take(p.node, kRight, &enter_right);
      _HeapNode2* const left = p.left;
      _HeapNode2* const right = p.right;
      // Out of memory, a subtree is let go of by counting alone. (`p` may move when pushing.)
      if (right && enter_right) (void)stack.push({right, nullptr, nullptr, false});
      if (left && enter_left) (void)stack.push({left, nullptr, nullptr, false});
      continue;
    }
    const Pending done = stack.pop();
    if (done.left) (void)taken.let_go(done.left, W::is_library(done.left));
    if (done.right) (void)taken.let_go(done.right, W::is_library(done.right));
  }
}

void Heap2::terminate() noexcept {
  if (!top_) return;
  destroy_subtree(top_.get());
  set_top(nullptr);
}

}  // namespace tarvenix

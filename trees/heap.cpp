#include "trees/heap.h"

#include <cstddef>
#include <iterator>

#include "trees/node_set.h"
#include "trees/work_stack.h"
#include "Tarvenix_members.h"

namespace tarvenix {
namespace {

using trees::kLeft;
using trees::kRight;
using trees::Side;
using W = trees::Nodes<HeapNode, _HeapNode>;
using NodeRef = trees::Ref<_HeapNode>;

// The slots of _Heap's members in the order of the IDL, each checked against its row in
// Tarvenix_members.h. An [in, out] parameter is only read, unless its slot says otherwise.
constexpr auto kMembers = frame::rows<idl::Heap>(
    frame::slot<&Heap::get_TopNode>, frame::slot<&Heap::putref_TopNode>, frame::slot<&Heap::get_Count>,
    frame::slot<&Heap::put_Count>, frame::slot<&Heap::Delete>, frame::slot<&Heap::Add>, frame::slot<&Heap::FindInHeap>,
    frame::slot<&Heap::GetLeftMostElement>,
    frame::slot<&Heap::FindFreeSpace, 0b10>,  // LeftOrRight is written back; Value is only read
    frame::slot<&Heap::DestroyHeap>);

}  // namespace

const frame::MemberTable Heap::members = {idl::Heap::iid, kMembers.data(), kMembers.size()};

// Post-order, driven by Count, climbing by ParentNode. Every node the walk enters is recorded, so a
// client's links cannot make it run for ever, whatever its nodes answer: a child link to a node
// already entered closes a loop and is cut (and not followed even if the node keeps it); a
// ParentNode leading back into what the walk has already unlinked is cut too, and the node counts
// as the top. On a tree nothing of this changes anything. Pinned: letting go of a node may release
// its element, whose release may drop the client's last reference to this heap.
HRESULT Heap::DestroyHeap(VARIANT_BOOL* out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = VARIANT_FALSE;
  const auto pin = this->pin();
  W w;
  trees::NodeSet entered, unlinked;
  // Lets go of a node the walk held; one that goes is forgotten by both sets.
  auto let_go = [&](NodeRef& node) noexcept {
    _HeapNode* const p = node.detach();
    if (p && entered.let_go(p, W::own(p))) unlinked.forget(p);
  };
  NodeRef current = W::from_field(top_);
  current.hold();
  if (current && entered.add(current.get()) == trees::NodeSet::kFull) return fail(E_OUTOFMEMORY);
  while (count_ > 0) {
    if (!current) return fail(frame::kObjectNotSet);
    NodeRef next;
    for (const Side side : {kLeft, kRight}) {
      RETURN_IF_FAILED(w.held_child(current.get(), side, &next));
      if (!next) continue;
      const trees::NodeSet::Added added = entered.add(next.get());
      if (added == trees::NodeSet::kFull) return fail(E_OUTOFMEMORY);
      if (added == trees::NodeSet::kAdded) break;
      RETURN_IF_FAILED(w.set_child(current.get(), side, nullptr));  // round a loop
      let_go(next);
    }
    if (next) {
      current = std::move(next);
      continue;
    }
    // A leaf: cut its link in its parent and climb. Count is final before the walk lets go of the
    // leaf, which may release its element.
    if (unlinked.add(current.get()) == trees::NodeSet::kFull) return fail(E_OUTOFMEMORY);
    NodeRef parent;
    RETURN_IF_FAILED(w.parent_of(current.get(), &parent));
    if (parent && unlinked.contains(parent.get())) {
      RETURN_IF_FAILED(w.set_parent(current.get(), nullptr));
      let_go(parent);
    }
    if (!parent) {
      count_ = trees::plus(count_, -1);
      set_top(nullptr);
      let_go(current);
      continue;
    }
    parent.hold();
    if (entered.add(parent.get()) == trees::NodeSet::kFull) return fail(E_OUTOFMEMORY);
    Side side = kLeft;
    RETURN_IF_FAILED(w.side_in(parent.get(), current.get(), &side));
    RETURN_IF_FAILED(w.set_child(parent.get(), side, nullptr));
    count_ = trees::plus(count_, -1);
    NodeRef leaf = std::move(current);
    current = std::move(parent);
    let_go(leaf);
  }
  return S_OK;
}

// The teardown behind the last Release: DestroyHeap's walk (post-order, each node let go of once
// Count is final, lowering Count while it is above 0), except that each child link is cut before
// the walk follows it and the way back up is a stack of the nodes it came from, so it needs no
// ParentNode and goes on past Count to the last node. A node keeps its ParentNode when that is the
// node the walk came from (a node a client still holds keeps its former parent alive, whose own
// child links are cut); any other parent link could close a loop, and is cut.
//
// Library nodes obey the cuts, so over them no link is followed twice. From the first node a client
// made on, the walk records every node it enters and follows no link to one it has entered: such a
// node may answer anything and ignore the cut, and the walk still enters each node at most once.
// When memory runs out, the links on the way down are put back and unlink_rest() takes over.
void Heap::terminate() noexcept {
  struct Step {
    _HeapNode* node;  // counted
    Side side;        // the link of `node` the walk went down, cut
  };
  trees::WorkStack<Step> path;
  trees::NodeSet entered;
  bool watching = false;
  W w;
  NodeRef current = W::from_field(top_);
  current.hold();
  auto watch = [&]() noexcept {
    watching = true;
    for (std::size_t i = 0; i < path.size(); ++i) (void)entered.add(path[i].node);
    (void)entered.add(current.get());
  };
  auto let_go = [&](NodeRef& node) noexcept {
    _HeapNode* const p = node.detach();
    if (p) (void)entered.let_go(p, W::own(p));
  };
  if (current && !W::own(current.get())) watch();
  bool out_of_memory = false;
  while (current) {
    NodeRef next;
    Side side = kLeft;
    for (const Side s : {kLeft, kRight}) {
      if (FAILED(w.held_child(current.get(), s, &next))) next.reset();
      if (!next) continue;
      if (!watching && !W::own(next.get())) watch();
      if (!watching || entered.add(next.get()) == trees::NodeSet::kAdded) {
        side = s;
        break;
      }
      w.set_child(current.get(), s, nullptr);  // entered already (or no memory to tell): not followed
      let_go(next);
    }
    if (next) {
      _HeapNode* above = current.get();
      if (!path.push({above, side})) {
        out_of_memory = true;
        break;
      }
      (void)current.detach();  // its count is the stack's now
      w.set_child(above, side, nullptr);
      current = std::move(next);
      continue;
    }
    if (count_ > 0) count_ = trees::plus(count_, -1);
    {
      _HeapNode* const above = path.empty() ? nullptr : path.top().node;
      NodeRef up;
      if (FAILED(w.parent_of(current.get(), &up)) || up.get() != above) w.set_parent(current.get(), nullptr);
    }
    if (path.empty()) break;
    NodeRef leaf = std::move(current);
    current = NodeRef::counted(path.pop().node);
    let_go(leaf);
  }
  if (!out_of_memory) {
    set_top(nullptr);
    let_go(current);
    return;
  }
  while (!path.empty()) {
    const Step step = path.pop();
    w.set_child(step.node, step.side, current.get());
    current = NodeRef::counted(step.node);
  }
  current.reset();
  unlink_rest();
}

// Out of memory, what the walk above left linked: every link below TopNode is cut, child links
// before descending (so a node is reached at most once per link). Pending nodes wait on a stack;
// when it cannot grow, in a list threaded through their own ParentNode, which the walk clears
// anyway, so running out of memory leaves no cycle behind. A child that is not the library's is cut
// and let go of, not entered: only the library's nodes are sure to keep a cut.
void Heap::unlink_rest() noexcept {
  _HeapNode* root = top_;
  top_ = nullptr;
  if (!root) return;
  W w;
  trees::WorkStack<_HeapNode*> pending;  // counted
  NodeRef threaded;
  auto wait = [&](NodeRef& node) noexcept {  // `node` holds a count
    if (!pending.push(node.get())) {
      if (!W::own(node.get())) {  // the top, a client's: only its own links are cut
        w.set_child(node.get(), kLeft, nullptr);
        w.set_child(node.get(), kRight, nullptr);
        node.reset();
        return;
      }
      w.set_parent(node.get(), threaded.get());
      threaded = std::move(node);
      return;
    }
    (void)node.detach();  // its count is the stack's now
  };
  NodeRef top = NodeRef::counted(root);
  wait(top);
  for (;;) {
    NodeRef node;
    if (!pending.empty()) {
      node = NodeRef::counted(pending.pop());
    } else if (threaded) {
      node = std::move(threaded);
      if (FAILED(w.parent_of(node.get(), &threaded))) threaded.reset();
      threaded.hold();
    } else {
      break;
    }
    for (const Side side : {kRight, kLeft}) {
      NodeRef child;
      if (SUCCEEDED(w.child(node.get(), side, &child)) && child) {
        child.hold();
        w.set_child(node.get(), side, nullptr);
        if (W::own(child.get())) wait(child);
      }
    }
    w.set_parent(node.get(), nullptr);
  }
}

}  // namespace tarvenix

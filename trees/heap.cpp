#include "trees/heap.h"

#include <iterator>

#include "trees/work_stack.h"

namespace tarvenix {
namespace {

using trees::kLeft;
using trees::kRight;
using trees::Side;
using W = trees::Nodes<HeapNode, _HeapNode>;
using NodeRef = trees::Ref<_HeapNode>;

constexpr frame::Member kMembers[] = {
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

}  // namespace

const frame::MemberTable Heap::members = {&IID__Heap, kMembers, std::size(kMembers)};

// Every climb comes with a step down Count, so only a run of descents can go on for ever: on a tree
// it ends at a leaf, on links a client wrote into a loop it comes round again. Each run is watched
// for a node met twice (Brent's cycle finding: one mark, moved at powers of two); the link that
// closes the loop is cut, and the walk goes on. On a tree nothing changes.
HRESULT Heap::DestroyHeap(VARIANT_BOOL* out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = VARIANT_FALSE;
  NodeRef current = W::from_field(top_);
  current.hold();
  _HeapNode* mark = current.get();  // a node of this run of descents
  unsigned steps = 0, power = 1;
  auto new_run = [&]() noexcept {
    mark = current.get();
    steps = 0;
    power = 1;
  };
  while (count_ > 0) {
    if (!current) return fail(frame::kObjectNotSet);
    NodeRef next;
    Side side = kLeft;
    RETURN_IF_FAILED(W::held_child(current.get(), kLeft, &next));
    if (!next) {
      side = kRight;
      RETURN_IF_FAILED(W::held_child(current.get(), kRight, &next));
    }
    if (next) {
      if (next.get() == mark) {  // round a loop: cut the link that closes it
        RETURN_IF_FAILED(W::set_child(current.get(), side, nullptr));
        new_run();
        continue;
      }
      if (++steps == power) {
        mark = next.get();
        power *= 2;
        steps = 0;
      }
      current = std::move(next);
      continue;
    }
    // A leaf: cut its link in its parent and climb. Count is final before the walk lets go of the
    // leaf, which may release its element.
    NodeRef parent;
    RETURN_IF_FAILED(W::parent_of(current.get(), &parent));
    if (!parent) {
      count_ = trees::plus(count_, -1);
      current.reset();
      set_top(nullptr);
    } else {
      parent.hold();
      RETURN_IF_FAILED(W::side_in(parent.get(), current.get(), &side));
      RETURN_IF_FAILED(W::set_child(parent.get(), side, nullptr));
      count_ = trees::plus(count_, -1);
      current = std::move(parent);
      new_run();
    }
  }
  return S_OK;
}

// The teardown behind the last Release: DestroyHeap's walk (post-order, driven by Count, each node
// let go once Count is final), except that each child link is cut before the walk follows it and
// the way back up is a stack of the nodes it came from, so no node is entered twice through one
// link and the walk ends on any structure a client may have linked, loops included. On a tree the
// order of releases is DestroyHeap's. What Count leaves linked is then unlinked by unlink_rest().
void Heap::terminate() noexcept {
  struct Step {
    _HeapNode* node;  // counted
    Side side;        // the link of `node` the walk went down, cut
  };
  trees::WorkStack<Step> path;
  NodeRef current = W::from_field(top_);
  current.hold();
  while (current && count_ > 0) {
    NodeRef next;
    Side side = kLeft;
    if (FAILED(W::held_child(current.get(), kLeft, &next))) next.reset();
    if (!next) {
      side = kRight;
      if (FAILED(W::held_child(current.get(), kRight, &next))) next.reset();
    }
    if (next) {
      _HeapNode* above = current.get();
      if (!path.push({above, side})) break;  // out of memory: the rest goes by unlink_rest()
      (void)current.detach();                 // its count is the stack's now
      W::set_child(above, side, nullptr);
      current = std::move(next);
      continue;
    }
    count_ = trees::plus(count_, -1);
    // On a tree the leaf's ParentNode is the node the walk goes back to, held until it is let go
    // of in turn. Any other parent link could close a loop that keeps the leaf alive: it is cut.
    {
      _HeapNode* const above = path.empty() ? nullptr : path.top().node;
      NodeRef up;
      if (FAILED(W::parent_of(current.get(), &up)) || up.get() != above) W::set_parent(current.get(), nullptr);
    }
    if (path.empty()) {
      current.reset();
      set_top(nullptr);
      break;
    }
    current = NodeRef::counted(path.pop().node);
  }
  // Count ran out (or memory did) on the way: the links on the way down are put back, so what is
  // left is linked as DestroyHeap would have left it.
  while (!path.empty()) {
    const Step step = path.pop();
    W::set_child(step.node, step.side, current.get());
    current = NodeRef::counted(step.node);
  }
  current.reset();
  unlink_rest();
}

// What a Count smaller than the tree left linked: every link below TopNode is cut, child links
// before descending (so a node is reached at most once per link). Pending nodes wait on a stack;
// when it cannot grow, in a list threaded through their own ParentNode, which the walk clears
// anyway, so running out of memory leaves no cycle behind.
void Heap::unlink_rest() noexcept {
  _HeapNode* root = top_;
  top_ = nullptr;
  if (!root) return;
  trees::WorkStack<_HeapNode*> pending;  // counted
  NodeRef threaded;
  auto wait = [&](NodeRef& node) noexcept {  // `node` holds a count
    if (!pending.push(node.get())) {
      W::set_parent(node.get(), threaded.get());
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
      if (FAILED(W::parent_of(node.get(), &threaded))) threaded.reset();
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
    W::set_parent(node.get(), nullptr);
  }
}

}  // namespace tarvenix

#include "trees/heap.h"

#include <cstddef>

#include "trees/node_set.h"
#include "trees/work_stack.h"
#include "Tarvenix_members.h"

namespace tarvenix {
namespace {

using trees::failed;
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

const frame::MemberTable Heap::members = frame::table<kMembers>(idl::Heap::iid);

// Both teardown walks go post-order and descend by the same step: down_step() below. They climb
// differently, and so stay two walks: DestroyHeap climbs by the ParentNode each node answers
// (a client's node decides where it goes, and a failure of any node ends the member with that
// failure) and stops when Count reaches 0; the final release may trust no ParentNode and must not
// fail, so it climbs by a stack of the nodes it came from and goes on past Count to the last node.

namespace {

/// Why a strict down_step stopped the walk: a node's failure, or no memory to record a node.
struct Stopped {
  HRESULT node_failure = S_OK;
  bool out_of_memory = false;
};

// One step down: `*next` := the first child of `node`, left then right, that the walk has not
// entered, and `*side` := its link (`*next` null: `node` is a leaf now). `enter(child)` records the
// child: kAdded for a node not entered before, which the walk goes down to; a link to a node
// entered already closes a loop, and is cut and let go of (`let_go`), so it is not followed again
// even if the node keeps it. Strict (DestroyHeap): the first failure of a node or of the set stops
// the walk. Lenient (the final release): a node that fails counts as having no such child, and one
// that cannot be recorded as entered.
template <bool kStrict, class Enter, class LetGo>
Stopped down_step(W& w, _HeapNode* node, NodeRef* next, Side* side, Enter&& enter, LetGo&& let_go) noexcept {
  for (const Side s : {kLeft, kRight}) {
    if (const HRESULT hr = w.held_child(node, s, next); FAILED(hr)) {
      if constexpr (kStrict) return {hr, false};
      next->reset();
    }
    if (!*next) continue;
    const trees::NodeSet::Added added = enter(next->get());
    if (added == trees::NodeSet::kAdded) {
      *side = s;
      return {};
    }
    if (kStrict && added == trees::NodeSet::kFull) return {S_OK, true};
    const HRESULT cut = w.set_child(node, s, nullptr);  // round a loop
    if (kStrict && FAILED(cut)) return {cut, false};
    let_go(*next);
  }
  return {};
}

}  // namespace

// Post-order, driven by Count, climbing by ParentNode; each leaf is cut from its parent, Count
// lowered, and then let go of.
//
// Invariant: `entered` holds every node the walk has been at, `unlinked` every node it has cut
// from its parent; `current` is held. So a client's links cannot make it run for ever, whatever its
// nodes answer: a child link back into `entered` is cut (down_step), and a ParentNode leading into
// `unlinked` is cut too, the node then counting as the top. On a tree nothing of this changes
// anything. Pinned: letting go of a node may release its element, whose release may drop the
// client's last reference to this heap.
HRESULT Heap::DestroyHeap(VARIANT_BOOL* out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = VARIANT_FALSE;
  const auto pin = this->pin();
  W w;
  HRESULT hr;
  trees::NodeSet entered, unlinked;
  auto enter = [&](_HeapNode* p) noexcept { return entered.add(p); };
  // Lets go of a node the walk held; one that goes is forgotten by both sets.
  auto let_go = [&](NodeRef& node) noexcept {
    _HeapNode* const p = node.detach();
    if (p && entered.let_go(p, W::is_library(p))) unlinked.forget(p);
  };
  NodeRef current = W::from_field(top_.get());
  current.hold();
  if (current && entered.add(current.get()) == trees::NodeSet::kFull) return fail(E_OUTOFMEMORY);
  while (count_ > 0) {
    if (!current) return fail(frame::kObjectNotSet);
    NodeRef next;
    Side side = kLeft;
    const Stopped stopped = down_step<true>(w, current.get(), &next, &side, enter, let_go);
    if (stopped.out_of_memory) return fail(E_OUTOFMEMORY);
    if (FAILED(stopped.node_failure)) return pass_on(stopped.node_failure);
    if (next) {
      current = std::move(next);
      continue;
    }
    // A leaf: cut its link in its parent and climb. Count is final before the walk lets go of the
    // leaf, which may release its element.
    if (unlinked.add(current.get()) == trees::NodeSet::kFull) return fail(E_OUTOFMEMORY);
    NodeRef parent;
    if (failed(w.parent_of(current.get(), &parent), &hr)) return pass_on(hr);
    if (parent && unlinked.contains(parent.get())) {
      if (failed(w.set_parent(current.get(), nullptr), &hr)) return pass_on(hr);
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
    if (failed(w.side_in(parent.get(), current.get(), &side), &hr)) return pass_on(hr);
    if (failed(w.set_child(parent.get(), side, nullptr), &hr)) return pass_on(hr);
    count_ = trees::plus(count_, -1);
    NodeRef leaf = std::move(current);
    current = std::move(parent);
    let_go(leaf);
  }
  return S_OK;
}

// The teardown behind the last Release: post-order like DestroyHeap, each node let go of once Count
// is final (Count lowered while it is above 0), except that each child link is cut before the walk
// follows it and the way back up is `path`, so it needs no ParentNode and goes on past Count to the
// last node. A node keeps its ParentNode when that is the node the walk came from (a node a client
// still holds keeps its former parent alive, whose own child links are cut); any other parent link
// could close a loop, and is cut.
//
// Invariant: `path` holds, counted, the nodes from the top down to `current`'s parent, each with
// the link it went down, cut; `current` is held. Library nodes obey the cuts, so over them no link
// is followed twice and nothing needs recording. From the first node a client made on
// (`watching`), `entered` holds every node on the path and every node entered since, and
// down_step follows no link to one of them: such a node may answer anything and ignore the cut,
// and the walk still enters each node at most once. When memory runs out, the links on the way
// down are put back and unlink_rest() takes over.
void Heap::terminate() noexcept {
  struct Step {
    _HeapNode* node;  // counted
    Side side;        // the link of `node` the walk went down, cut
  };
  trees::WorkStack<Step> path;
  trees::NodeSet entered;
  bool watching = false;
  W w;
  NodeRef current = W::from_field(top_.get());
  current.hold();
  auto watch = [&]() noexcept {
    watching = true;
    for (std::size_t i = 0; i < path.size(); ++i) (void)entered.add(path[i].node);
    (void)entered.add(current.get());
  };
  // Until the walk watches, every node is new to it: library nodes obey the cuts.
  auto enter = [&](_HeapNode* p) noexcept {
    if (!watching && !W::is_library(p)) watch();
    return watching ? entered.add(p) : trees::NodeSet::kAdded;
  };
  auto let_go = [&](NodeRef& node) noexcept {
    _HeapNode* const p = node.detach();
    if (p) (void)entered.let_go(p, W::is_library(p));
  };
  if (current && !W::is_library(current.get())) watch();
  bool out_of_memory = false;
  while (current) {
    NodeRef next;
    Side side = kLeft;
    (void)down_step<false>(w, current.get(), &next, &side, enter, let_go);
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
    // A leaf: Count is lowered, its ParentNode kept only when it is the node above it on the path.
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
//
// Invariant: every node on `pending` and in the `threaded` list is held and keeps its child links
// (a threaded node's ParentNode is the next in the list); every node taken off them has lost all
// of its links.
void Heap::unlink_rest() noexcept {
  _HeapNode* const root = top_.detach();
  if (!root) return;
  W w;
  trees::WorkStack<_HeapNode*> pending;  // counted
  NodeRef threaded;
  auto wait = [&](NodeRef& node) noexcept {  // `node` holds a count
    if (!pending.push(node.get())) {
      if (!W::is_library(node.get())) {  // the top, a client's: only its own links are cut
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
        if (W::is_library(child.get())) wait(child);
      }
    }
    w.set_parent(node.get(), nullptr);
  }
}

}  // namespace tarvenix

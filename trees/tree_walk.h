// The walks both trees share, over any node that offers the node interface.
//
// A tree's links are public members, so a node may be one a client made or an object of its own
// that offers the interface. The library's own nodes are recognised by their vtable
// (frame::as_library) and read directly; any other node is read and written through its interface. A walk holds a
// counted reference to a node only where it must: on nodes that are not the library's (a call into one may run any
// code), on every node it keeps or reaches once it has met one of those, and on nodes it keeps across a change of
// links. Every call into a node that is not the library's starts from cleared error info, so a failure carries the
// callee's own or none.
//
// Comparisons: values compare exactly as 32-bit floats. `greater` is the ordered greater-than
// (false when either side is NaN): a walk goes right only when the sought value is greater, so ties
// and NaN go left. `equal` (used only to match an entry) holds when neither side is less or
// greater, so NaN on either side counts as equal. Keys match by their bytes and byte length,
// case-sensitive; a null key is the empty key.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <type_traits>
#include <utility>

#include "frame/contract.h"
#include "frame/errors.h"
#include "frame/owned.h"
#include "trees/key.h"

namespace trees {

inline bool greater(float a, float b) noexcept { return a > b; }
inline bool equal(float a, float b) noexcept { return !(a < b) && !(a > b); }

/// Keys are the same when their byte lengths and bytes are: an odd last byte counts.
inline bool same_key(BSTR a, BSTR b) noexcept {
  return Key::same_bytes(reinterpret_cast<const char*>(a), SysStringByteLen(a), b);
}
inline bool same_key(const Key& a, BSTR b) noexcept { return a.matches(b); }

enum Side : LONG { kLeft = 0, kRight = 1 };

/// `*hr` := `result`; whether it is a failure. A tree member's node calls go through it:
/// `if (failed(w.find(...), &hr)) return pass_on(hr);`. Only an HRESULT is taken: a bool, a count
/// or a pointer passed by mistake does not compile.
template <class R>
[[nodiscard]] constexpr bool failed(R result, HRESULT* hr) noexcept {
  static_assert(std::is_same_v<R, HRESULT>, "a node call's result is an HRESULT");
  *hr = result;
  return FAILED(result);
}

/// A node reference during a walk: borrowed from a library node's field, or counted.
template <class Itf>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)), owned_(o.owned_) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
      owned_ = o.owned_;
    }
    return *this;
  }
  ~Ref() { reset(); }

  static Ref borrowed(Itf* p) noexcept { return Ref(p, false); }
  static Ref counted(Itf* p) noexcept { return Ref(p, true); }  // takes over a count already held

  Itf* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  /// Whether this holds a count: a node a client made, or one that came from a client's node.
  bool counted() const noexcept { return owned_; }
  /// Takes a count of its own, so the node survives changes of the links that held it.
  void hold() noexcept {
    if (p_ && !owned_) {
      frame::add_ref(p_);
      owned_ = true;
    }
  }
  /// A new count for the caller.
  Itf* share() const noexcept {
    frame::add_ref(p_);
    return p_;
  }
  /// Hands the caller a count and leaves this empty: the one it held, or a new one if borrowed.
  [[nodiscard]] Itf* detach() noexcept {
    hold();
    owned_ = false;
    return std::exchange(p_, nullptr);
  }
  void reset() noexcept {
    if (owned_) frame::let_go(p_);
    p_ = nullptr;
    owned_ = false;
  }

 private:
  Ref(Itf* p, bool owned) noexcept : p_(p), owned_(owned && p) {}
  Itf* p_ = nullptr;
  bool owned_ = false;
};

/// Field access on nodes of type Node (the library's class) behind interface Itf, for one walk (or
/// one member running several). The library's own nodes are read directly; a call into any other
/// node is a call out, and the first one pins the object whose member runs the walk (the owner, if
/// any): a callback that drops the client's last reference to it then destroys it when the member
/// returns, never under it.
///
/// What a walk holds: as long as it has met only library nodes it calls nobody, so nothing can
/// change their links and it borrows every node from the field that holds it. From the first node
/// that is not the library's on, any call may change any link: the walk then holds a count on
/// every node it keeps, and on every node it reaches, so a node it reached through a node it let go
/// of never goes under it.
template <class Node, class Itf>
class Nodes {
 public:
  using NodeRef = Ref<Itf>;

  /// Whether nodes of this kind link to their parents. Where they do not, the parent-link steps
  /// (parent_of, set_parent) do nothing, and one algorithm serves both kinds of tree.
  static constexpr bool kParentLinks = requires(Node * n) { n->parent_; };

  explicit Nodes(IUnknown* owner = nullptr) noexcept : owner_(owner) {}
  Nodes(const Nodes&) = delete;
  Nodes& operator=(const Nodes&) = delete;
  ~Nodes() {
    if (pinned_) owner_->Release();
  }

  /// Whether `n` is one of the library's own nodes of this kind (read directly, calls nobody).
  static bool is_library(Itf* n) noexcept { return frame::as_library<Node>(n) != nullptr; }

  /// `n`'s ParentNode; always null for a kind without parent links.
  HRESULT parent_of(Itf* n, NodeRef* out) noexcept {
    if constexpr (kParentLinks) {
      if (Node* own = frame::as_library<Node>(n)) {
        *out = from_field(own->parent_.get());
        return S_OK;
      }
      Itf* p = nullptr;
      calling_out();
      const HRESULT hr = n->get_ParentNode(&p);
      if (FAILED(hr)) {
        if (p) p->Release();
        return hr;
      }
      *out = NodeRef::counted(p);
    } else {
      (void)n;
      out->reset();
    }
    return S_OK;
  }

  /// `n`'s ParentNode := value; nothing for a kind without parent links.
  HRESULT set_parent(Itf* n, Itf* value) noexcept {
    if constexpr (kParentLinks) {
      if (Node* own = frame::as_library<Node>(n)) {
        own->parent_.reset(value);
        return S_OK;
      }
      calling_out();
      return n->putref_ParentNode(value);
    } else {
      (void)n;
      (void)value;
      return S_OK;
    }
  }

  /// A link read from a node field: library nodes stay borrowed, others get a count.
  static NodeRef from_field(Itf* p) noexcept {
    NodeRef r = NodeRef::borrowed(p);
    if (p && !is_library(p)) r.hold();
    return r;
  }

  HRESULT value(Itf* n, float* out) noexcept {
    if (Node* own = frame::as_library<Node>(n)) {
      *out = own->value_;
      return S_OK;
    }
    calling_out();
    return n->get_Value(out);
  }

  HRESULT key_matches(Itf* n, BSTR key, bool* out) noexcept {
    if (Node* own = frame::as_library<Node>(n)) {
      *out = same_key(own->key_, key);
      return S_OK;
    }
    BSTR k = nullptr;
    calling_out();
    const HRESULT hr = n->get_ItemKey(&k);
    if (SUCCEEDED(hr)) *out = same_key(k, key);
    SysFreeString(k);
    return hr;
  }

  HRESULT child(Itf* n, Side side, NodeRef* out) noexcept {
    if (Node* own = frame::as_library<Node>(n)) {
      *out = from_field((side == kLeft ? own->left_ : own->right_).get());
      return S_OK;
    }
    Itf* p = nullptr;
    calling_out();
    const HRESULT hr = side == kLeft ? n->get_LeftChild(&p) : n->get_RightChild(&p);
    if (FAILED(hr)) {
      if (p) p->Release();
      return hr;
    }
    *out = NodeRef::counted(p);
    return S_OK;
  }

  /// A child reference that survives changes of the links that held it.
  HRESULT held_child(Itf* n, Side side, NodeRef* out) noexcept {
    const HRESULT hr = child(n, side, out);
    out->hold();
    return hr;
  }

  HRESULT set_child(Itf* n, Side side, Itf* value) noexcept {
    if (Node* own = frame::as_library<Node>(n)) {
      (side == kLeft ? own->left_ : own->right_).reset(value);
      return S_OK;
    }
    calling_out();
    return side == kLeft ? n->putref_LeftChild(value) : n->putref_RightChild(value);
  }

  /// The node below which a node of `value` would hang, and on which side. `top` must not be null
  /// and is held by the caller.
  HRESULT find_free_space(Itf* top, float value, NodeRef* out, Side* side) noexcept {
    NodeRef current = from_field(top);
    bool counting = !is_library(top);
    for (;;) {
      float v;
      HRESULT hr = Nodes::value(current.get(), &v);
      if (FAILED(hr)) return hr;
      const Side s = greater(value, v) ? kRight : kLeft;
      NodeRef next;
      hr = child(current.get(), s, &next);
      if (FAILED(hr)) return hr;
      if (!next) {
        *side = s;
        *out = std::move(current);
        return S_OK;
      }
      counting = counting || next.counted();
      if (counting) next.hold();  // before letting go of `current`, which may hold it alone
      current = std::move(next);
    }
  }

  /// The first node met from `top` whose value is equal and key matches, or null; `*parent` is the
  /// node it was reached from (null for the top). `top` must not be null and is held by the caller.
  HRESULT find(Itf* top, float value, BSTR key, NodeRef* out, NodeRef* parent) noexcept {
    NodeRef current = from_field(top), above;
    bool counting = !is_library(top);
    for (;;) {
      float v;
      HRESULT hr = Nodes::value(current.get(), &v);
      if (FAILED(hr)) return hr;
      Side s = kRight;
      if (!greater(value, v)) {
        bool match = false;
        if (equal(value, v) && FAILED(hr = key_matches(current.get(), key, &match))) return hr;
        if (match) {
          *out = std::move(current);
          if (parent) *parent = std::move(above);
          return S_OK;
        }
        s = kLeft;
      }
      NodeRef next;
      if (FAILED(hr = child(current.get(), s, &next))) return hr;
      if (!next) {
        out->reset();
        return S_OK;
      }
      counting = counting || next.counted();
      if (counting) {  // a call into `next` may cut `current` off the tree
        current.hold();
        next.hold();
      }
      above = std::move(current);
      current = std::move(next);
    }
  }

  /// The end of the left edge below `top` (null for an empty tree); `top` is held by the caller.
  HRESULT leftmost(Itf* top, NodeRef* out) noexcept {
    NodeRef current = from_field(top);
    bool counting = top && !is_library(top);
    while (current) {
      NodeRef next;
      const HRESULT hr = child(current.get(), kLeft, &next);
      if (FAILED(hr)) return hr;
      if (!next) break;
      counting = counting || next.counted();
      if (counting) next.hold();  // before letting go of `current`, which may hold it alone
      current = std::move(next);
    }
    *out = std::move(current);
    return S_OK;
  }

  /// Which link of `parent` holds `node`: by identity, and by the values only when neither does
  /// (a client rewired the links).
  HRESULT side_in(Itf* parent, Itf* node, Side* out) noexcept {
    NodeRef l, r;
    HRESULT hr = child(parent, kLeft, &l);
    if (SUCCEEDED(hr) && l.get() == node) return *out = kLeft, S_OK;
    if (SUCCEEDED(hr)) hr = child(parent, kRight, &r);
    if (SUCCEEDED(hr) && r.get() == node) return *out = kRight, S_OK;
    float pv, nv;
    if (SUCCEEDED(hr)) hr = value(parent, &pv);
    if (SUCCEEDED(hr)) hr = value(node, &nv);
    if (SUCCEEDED(hr)) *out = greater(nv, pv) ? kRight : kLeft;
    return hr;
  }

 private:
  /// Every call into a node that is not the library's starts here.
  void calling_out() noexcept {
    if (owner_ && !pinned_) {
      owner_->AddRef();
      pinned_ = true;
    }
    frame::call_out();
  }

  IUnknown* owner_;
  bool pinned_ = false;
};

}  // namespace trees

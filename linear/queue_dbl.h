// QueueDBL: a double-ended queue of element references in a doubly linked chain of QueueDBLItem
// links. The end is chosen by the lowest bit of a flag (set: head, clear: tail; omitted: 1).
//
// Invariants while Count >= 1 and only the queue has changed it: NextElement from the head link
// visits Count links and ends at the tail link, PrevElement walks back the same way, the head's
// PrevElement and the tail's NextElement are null. Every decision on emptiness reads Count alone,
// which a client may overwrite. After the last removal, the end not named still refers to the
// removed link (and so its element) until the next Add or the end of the queue.
//
// Every link in the chain is one this queue made and never handed out, so the queue reaches the
// links' fields directly (frame::trusted_cast, verified by the checked build).
#pragma once

#include "frame/object.h"
#include "frame/owned.h"
#include "linear/queue_dbl_item.h"
#include "Tarvenix.h"

namespace tarvenix {

class QueueDBL final : public frame::Object<QueueDBL, _QueueDBL> {
 public:
  static const frame::MemberTable members;

  HRESULT STDMETHODCALLTYPE get_Count(LONG* out) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Count(LONG value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_FirstElement(IDispatch** out) noexcept override;
  HRESULT STDMETHODCALLTYPE get_LastElement(IDispatch** out) noexcept override;
  /// Links `*Item` at the head (flag bit set, or null flag) or the tail. O(1).
  HRESULT STDMETHODCALLTYPE Add(IDispatch** Item, LONG* pStartOrEnd) noexcept override;
  /// Unlinks the head or tail link; the element is not returned. O(1).
  HRESULT STDMETHODCALLTYPE Remove(LONG* pHeadOrTail) noexcept override;

 private:
  friend class frame::Object<QueueDBL, _QueueDBL>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  QueueDBL() = default;
  ~QueueDBL() = default;

  // The operations behind the members: bare HRESULTs, raised by the member.
  HRESULT add(IDispatch* item, bool at_head) noexcept;
  HRESULT remove(bool at_head) noexcept;
  /// `*out` := a new count on the head's (or tail's) element; null when Count <= 0.
  HRESULT end_element(bool head, IDispatch** out) noexcept;

  void terminate() noexcept;
  /// Unlinks whatever chain `head` and `tail` (held by the caller) still reach: forwards from the
  /// head, then backwards from the tail. Links nobody else holds are released on the way, one at a
  /// time, the inner ones from the head toward the tail.
  static void unlink_chains(QueueDBLItem* head, QueueDBLItem* tail) noexcept;

  LONG count_ = 0;
  // A queue that goes lets go of the head link, then the tail link (the reverse of the
  // declarations); the terminate hook has emptied both as a rule.
  frame::Owned<QueueDBLItem> tail_;
  frame::Owned<QueueDBLItem> head_;
};

}  // namespace tarvenix

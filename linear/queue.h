// Queue: first in, first out, over a ring of element references that no client can reach, so its
// Count always equals the number of queued elements.
//
// The element retrieved last, the one that emptied the queue, stays referenced until the next Add
// (it goes once the added element is in) or the end of the queue. A queue that goes lets go of
// what it still holds in this order: the inner elements from the oldest on, then the oldest, then
// the newest.
#pragma once

#include "frame/collection.h"
#include "frame/object.h"
#include "frame/owned.h"
#include "Tarvenix.h"

namespace tarvenix {

class Queue final : public frame::Object<Queue, _Queue> {
 public:
  static const frame::MemberTable members;

  HRESULT STDMETHODCALLTYPE get_Count(LONG* out) noexcept override;
  /// Queues `*pObject` (null allowed) at the back. O(1) amortised; on failure nothing changes.
  HRESULT STDMETHODCALLTYPE Add(IDispatch** pObject) noexcept override;
  /// Takes the oldest element, or yields null when the queue is empty. O(1).
  HRESULT STDMETHODCALLTYPE Retrieve(IDispatch** out) noexcept override;

 private:
  friend class frame::Object<Queue, _Queue>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  Queue() = default;
  ~Queue() = default;

  void terminate() noexcept;

  frame::Collection items_;
  frame::Owned<IDispatch> retained_;  // the element that emptied the queue
};

}  // namespace tarvenix

// Queue: first in, first out, over a private QueueDBL (tail in, head out) that no client can
// reach, so its Count always equals the number of queued elements.
#pragma once

#include "frame/object.h"
#include "linear/queue_dbl.h"
#include "Tarvenix.h"

namespace tarvenix {

class Queue final : public frame::Object<Queue, _Queue> {
 public:
  static const frame::MemberTable members;

  HRESULT STDMETHODCALLTYPE get_Count(LONG* out) noexcept override;
  /// Queues `*pObject` (null allowed) at the back. O(1).
  HRESULT STDMETHODCALLTYPE Add(IDispatch** pObject) noexcept override;
  /// Takes the oldest element, or yields null when the queue is empty. O(1).
  HRESULT STDMETHODCALLTYPE Retrieve(IDispatch** out) noexcept override;

 private:
  friend class frame::Object<Queue, _Queue>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  Queue() = default;
  ~Queue() = default;

  HRESULT initialize() noexcept { return frame::make(&inner_); }
  void terminate() noexcept;

  QueueDBL* inner_ = nullptr;
};

}  // namespace tarvenix

// One link of a QueueDBL: three public data members and no behaviour. Clients may create and
// chain links of their own; a QueueDBL only ever links the ones it made.
#pragma once

#include "frame/object.h"
#include "frame/owned.h"
#include "Tarvenix.h"

namespace tarvenix {

class QueueDBLItem final : public frame::Object<QueueDBLItem, _QueueDBLItem> {
 public:
  static const frame::MemberTable members;

  HRESULT STDMETHODCALLTYPE get_Data(IDispatch** out) noexcept override;
  HRESULT STDMETHODCALLTYPE putref_Data(IDispatch* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_NextElement(_QueueDBLItem** out) noexcept override;
  HRESULT STDMETHODCALLTYPE putref_NextElement(_QueueDBLItem* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_PrevElement(_QueueDBLItem** out) noexcept override;
  HRESULT STDMETHODCALLTYPE putref_PrevElement(_QueueDBLItem* value) noexcept override;

 private:
  friend class frame::Object<QueueDBLItem, _QueueDBLItem>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  friend class QueueDBL;
  QueueDBLItem() = default;
  ~QueueDBLItem() = default;

  // A link that goes lets go of its element, then NextElement, then PrevElement (the reverse of
  // the declarations). Any object offering the interface may be linked here by a client.
  frame::Owned<_QueueDBLItem> prev_;  // toward the head
  frame::Owned<_QueueDBLItem> next_;  // toward the tail
  frame::Owned<IDispatch> data_;
};

}  // namespace tarvenix

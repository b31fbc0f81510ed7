// One link of a QueueDBL: three public data members and no behaviour. Clients may create and
// chain links of their own; a QueueDBL only ever links the ones it made.
#pragma once

#include "frame/object.h"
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
  ~QueueDBLItem();

  IDispatch* data_ = nullptr;
  _QueueDBLItem* next_ = nullptr;  // toward the tail
  _QueueDBLItem* prev_ = nullptr;  // toward the head
};

}  // namespace tarvenix

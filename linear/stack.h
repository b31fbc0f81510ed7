// Stack: last in, first out, over the run-time's ordered Collection with the top at position 1.
// Its public Count alone decides where a push goes (append when 0, before position 1 otherwise)
// and whether a pop takes anything (Count > 0); a Count the client writes is acted on as stored.
#pragma once

#include "frame/collection.h"
#include "frame/object.h"
#include "Tarvenix.h"

namespace tarvenix {

class Stack final : public frame::Object<Stack, _Stack> {
 public:
  static const frame::MemberTable members;

  HRESULT STDMETHODCALLTYPE get_Count(LONG* out) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Count(LONG value) noexcept override;
  /// Pushes `*pObject` (null allowed). O(1) amortised; on failure Count is unchanged.
  HRESULT STDMETHODCALLTYPE Push(IDispatch** pObject) noexcept override;
  /// Pops the top element, or yields null when Count <= 0. O(1).
  HRESULT STDMETHODCALLTYPE Pop(IDispatch** out) noexcept override;

 private:
  friend class frame::Object<Stack, _Stack>;
  template <class T>
  friend HRESULT frame::make(T**) noexcept;
  Stack() = default;
  ~Stack() = default;

  HRESULT initialize() noexcept;
  void terminate() noexcept;

  LONG count_ = 0;
  frame::Collection* items_ = nullptr;
};

}  // namespace tarvenix

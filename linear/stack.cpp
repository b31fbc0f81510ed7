#include "linear/stack.h"

#include <cstdint>
#include <iterator>
#include <new>

namespace tarvenix {
namespace {

constexpr frame::Member kMembers[] = {
    frame::get<&Stack::get_Count>(L"Count", 1),
    frame::put<&Stack::put_Count>(L"Count", 1),
    frame::method<&Stack::Push, false>(L"Push", 2, {L"pObject"}, 1),
    frame::method<&Stack::Pop, true>(L"Pop", 3, {}, 0),
};

struct Arguments {
  VARIANT omitted, first;
  Arguments() noexcept {
    V_VT(&omitted) = VT_ERROR;
    V_ERROR(&omitted) = DISP_E_PARAMNOTFOUND;
    V_VT(&first) = VT_I2;
    V_I2(&first) = 1;
  }
};
const Arguments kArgs;

LONG plus(LONG n, int d) noexcept {
  return static_cast<LONG>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(d));
}

}  // namespace

const frame::MemberTable Stack::members = {&IID__Stack, kMembers, std::size(kMembers)};

HRESULT Stack::initialize() noexcept {
  items_ = new (std::nothrow) frame::Collection();
  if (!items_) return E_OUTOFMEMORY;
  count_ = 0;
  return S_OK;
}

// The elements go top first, as the collection's own teardown would let go of them, but one at a
// time with the collection whole and Count 0: an element's release that calls back into this stack
// (Count, Push, Pop) finds an empty stack that works, and what it pushes goes in turn.
void Stack::terminate() noexcept {
  if (!items_) return;  // the initialise hook failed
  count_ = 0;
  while (items_->Count() > 0) items_->Remove(&kArgs.first);
  delete items_;
  items_ = nullptr;
}

HRESULT Stack::get_Count(LONG* out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = count_;
  return S_OK;
}

HRESULT Stack::put_Count(LONG value) noexcept {
  count_ = value;
  return S_OK;
}

HRESULT Stack::Push(IDispatch** pObject) noexcept {
  if (!pObject) return fail(E_POINTER);
  VARIANT element;
  V_VT(&element) = VT_BYREF | VT_DISPATCH;
  V_DISPATCHREF(&element) = pObject;
  const VARIANT& before = count_ == 0 ? kArgs.omitted : kArgs.first;
  const HRESULT hr = items_->Add(&element, &kArgs.omitted, &before, &kArgs.omitted);
  if (FAILED(hr)) return fail(hr);
  count_ = plus(count_, 1);
  return S_OK;
}

HRESULT Stack::Pop(IDispatch** out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = nullptr;
  if (count_ <= 0) return S_OK;
  IDispatch* top;  // the collection's count on it moves to the caller
  const HRESULT hr = items_->take_first(&top);
  if (FAILED(hr)) return fail(hr);
  count_ = plus(count_, -1);
  *out = top;
  return S_OK;
}

}  // namespace tarvenix

#include "linear/stack.h"

#include <cstdint>
#include <new>

#include "frame/owned.h"
#include "Tarvenix_members.h"

namespace tarvenix {
namespace {

// The slots of _Stack's members in the order of the IDL, each checked against its row in
// Tarvenix_members.h. An [in, out] parameter is only read, unless its slot says otherwise.
constexpr auto kMembers = frame::rows<idl::Stack>(frame::slot<&Stack::get_Count>, frame::slot<&Stack::put_Count>,
                                                  frame::slot<&Stack::Push>, frame::slot<&Stack::Pop>);

LONG plus(LONG n, int d) noexcept {
  return static_cast<LONG>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(d));
}

}  // namespace

const frame::MemberTable Stack::members = frame::table<kMembers>(idl::Stack::iid);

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
  while (items_->Count() > 0) {
    IDispatch* top;
    items_->take_first(&top);
    frame::let_go(top);
  }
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
  // Count alone decides: 0 appends, anything else goes before position 1, which an empty
  // collection does not have (error 9).
  const HRESULT hr = count_ == 0 ? items_->append(*pObject) : items_->insert_first(*pObject);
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

#include "linear/queue.h"

#include "Tarvenix_members.h"

namespace tarvenix {
namespace {
// The slots of _Queue's members in the order of the IDL, each checked against its row in
// Tarvenix_members.h. An [in, out] parameter is only read, unless its slot says otherwise.
constexpr auto kMembers =
    frame::rows<idl::Queue>(frame::slot<&Queue::get_Count>, frame::slot<&Queue::Add>, frame::slot<&Queue::Retrieve>);

}  // namespace

const frame::MemberTable Queue::members = frame::table<kMembers>(idl::Queue::iid);

// What the queue holds leaves it before anything is let go of, so an element's release that calls
// back into this queue finds an empty queue that works; what such a call adds goes in a next round.
void Queue::terminate() noexcept {
  while (items_.Count() > 0 || retained_) {
    frame::Collection leaving;
    leaving.swap(items_);
    IDispatch* const kept = retained_.detach();
    IDispatch* oldest = nullptr;
    if (leaving.Count() > 0) leaving.take_first(&oldest);
    while (leaving.Count() > 1) {
      IDispatch* inner;
      leaving.take_first(&inner);
      frame::let_go(inner);
    }
    frame::let_go(oldest);
    IDispatch* newest = nullptr;
    if (leaving.Count() > 0) leaving.take_first(&newest);
    frame::let_go(newest);
    frame::let_go(kept);
  }
}

HRESULT Queue::get_Count(LONG* out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = static_cast<LONG>(items_.Count());
  return S_OK;
}

HRESULT Queue::Add(IDispatch** pObject) noexcept {
  if (!pObject) return fail(E_POINTER);
  const HRESULT hr = items_.append(*pObject);
  if (FAILED(hr)) return fail(hr);
  // Last, touching nothing of the queue after it: the release may end the queue itself.
  frame::let_go(retained_.detach());
  return S_OK;
}

HRESULT Queue::Retrieve(IDispatch** out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = nullptr;
  if (items_.Count() == 0) return S_OK;
  IDispatch* element;
  items_.take_first(&element);  // its count moves to the caller
  if (items_.Count() == 0) {
    // Add lets go of the retained element before the queue holds anything again.
    frame::add_ref(element);
    retained_.adopt(element);
  }
  *out = element;
  return S_OK;
}

}  // namespace tarvenix

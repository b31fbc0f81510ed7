#include "linear/queue.h"

#include <iterator>

namespace tarvenix {
namespace {
const frame::Member kMembers[] = {
    frame::get<&Queue::get_Count>(L"Count", 1),
    frame::method<&Queue::Add, false>(L"Add", 2, {L"pObject"}, 1),
    frame::method<&Queue::Retrieve, true>(L"Retrieve", 3, {}, 0),
};
}  // namespace

const frame::MemberTable Queue::members = {&IID__Queue, kMembers, std::size(kMembers)};

void Queue::terminate() noexcept {
  // The inner queue stays in place while it lets go of the elements (its count is pinned while it
  // dies), so an element's release that calls back into this queue still finds it answering.
  if (inner_) inner_->release();
  inner_ = nullptr;
}

HRESULT Queue::get_Count(LONG* out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = inner_->count();
  return S_OK;
}

HRESULT Queue::Add(IDispatch** pObject) noexcept {
  if (!pObject) return fail(E_POINTER);
  const HRESULT hr = inner_->add(*pObject, false);
  return FAILED(hr) ? fail(hr) : hr;
}

HRESULT Queue::Retrieve(IDispatch** out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = nullptr;
  if (inner_->count() <= 0) return S_OK;
  IDispatch* result;
  HRESULT hr = inner_->end_element(true, &result);
  if (SUCCEEDED(hr)) hr = inner_->remove(true);
  if (FAILED(hr)) {
    if (result) result->Release();
    return fail(hr);
  }
  *out = result;
  return S_OK;
}

}  // namespace tarvenix

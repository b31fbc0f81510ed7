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
  return inner_->get_Count(out);
}

HRESULT Queue::Add(IDispatch** pObject) noexcept {
  if (!pObject) return fail(E_POINTER);
  LONG tail = 0;
  return inner_->Add(pObject, &tail);
}

HRESULT Queue::Retrieve(IDispatch** out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = nullptr;
  LONG count;
  inner_->get_Count(&count);
  if (count <= 0) return S_OK;
  IDispatch* result;
  HRESULT hr = inner_->get_FirstElement(&result);
  if (FAILED(hr)) return hr;
  LONG head = 1;
  hr = inner_->Remove(&head);
  if (FAILED(hr)) {
    if (result) result->Release();
    return hr;
  }
  *out = result;
  return S_OK;
}

}  // namespace tarvenix

#include "linear/queue_dbl_item.h"

#include <iterator>

#include "frame/com_ref.h"

namespace tarvenix {
namespace {
constexpr frame::Member kMembers[] = {
    frame::get<&QueueDBLItem::get_Data>(L"Data", 1),
    frame::putref<&QueueDBLItem::putref_Data>(L"Data", 1),
    frame::get<&QueueDBLItem::get_NextElement>(L"NextElement", 2),
    frame::putref<&QueueDBLItem::putref_NextElement>(L"NextElement", 2),
    frame::get<&QueueDBLItem::get_PrevElement>(L"PrevElement", 3),
    frame::putref<&QueueDBLItem::putref_PrevElement>(L"PrevElement", 3),
};
}  // namespace

const frame::MemberTable QueueDBLItem::members = {&IID__QueueDBLItem, kMembers, std::size(kMembers)};

QueueDBLItem::~QueueDBLItem() {
  if (data_) data_->Release();
  if (next_) next_->Release();
  if (prev_) prev_->Release();
}

// Each putref lets go of the old reference as its last step (frame::assign) and touches nothing
// of the link after it, since that release may end the link itself.
HRESULT QueueDBLItem::get_Data(IDispatch** out) noexcept { return frame::copy_out(data_, out, &fail); }
HRESULT QueueDBLItem::putref_Data(IDispatch* value) noexcept {
  frame::assign(data_, value);
  return S_OK;
}
HRESULT QueueDBLItem::get_NextElement(_QueueDBLItem** out) noexcept { return frame::copy_out(next_, out, &fail); }
HRESULT QueueDBLItem::putref_NextElement(_QueueDBLItem* value) noexcept {
  frame::assign(next_, value);
  return S_OK;
}
HRESULT QueueDBLItem::get_PrevElement(_QueueDBLItem** out) noexcept { return frame::copy_out(prev_, out, &fail); }
HRESULT QueueDBLItem::putref_PrevElement(_QueueDBLItem* value) noexcept {
  frame::assign(prev_, value);
  return S_OK;
}

}  // namespace tarvenix

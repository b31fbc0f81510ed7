#include "linear/queue_dbl_item.h"

#include <iterator>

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

// Each putref lets go of the old reference as its last step (Owned::reset) and touches nothing
// of the link after it, since that release may end the link itself.
HRESULT QueueDBLItem::get_Data(IDispatch** out) noexcept { return data_.copy_out(out, &fail); }
HRESULT QueueDBLItem::putref_Data(IDispatch* value) noexcept {
  data_.reset(value);
  return S_OK;
}
HRESULT QueueDBLItem::get_NextElement(_QueueDBLItem** out) noexcept { return next_.copy_out(out, &fail); }
HRESULT QueueDBLItem::putref_NextElement(_QueueDBLItem* value) noexcept {
  next_.reset(value);
  return S_OK;
}
HRESULT QueueDBLItem::get_PrevElement(_QueueDBLItem** out) noexcept { return prev_.copy_out(out, &fail); }
HRESULT QueueDBLItem::putref_PrevElement(_QueueDBLItem* value) noexcept {
  prev_.reset(value);
  return S_OK;
}

}  // namespace tarvenix

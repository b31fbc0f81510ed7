#include "linear/queue_dbl_item.h"

#include "Tarvenix_members.h"

namespace tarvenix {
namespace {
// The slots of _QueueDBLItem's members in the order of the IDL, each checked against its row in
// Tarvenix_members.h.
constexpr auto kMembers = frame::rows<idl::QueueDBLItem>(
    frame::slot<&QueueDBLItem::get_Data>, frame::slot<&QueueDBLItem::putref_Data>,
    frame::slot<&QueueDBLItem::get_NextElement>, frame::slot<&QueueDBLItem::putref_NextElement>,
    frame::slot<&QueueDBLItem::get_PrevElement>, frame::slot<&QueueDBLItem::putref_PrevElement>);
}  // namespace

const frame::MemberTable QueueDBLItem::members = frame::table<kMembers>(idl::QueueDBLItem::iid);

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

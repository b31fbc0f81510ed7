#include "trees/heap_node2.h"

#include "Tarvenix_members.h"

namespace tarvenix {
namespace {
// The slots of _HeapNode2's members in the order of the IDL, each checked against its row in
// Tarvenix_members.h.
constexpr auto kMembers = frame::rows<idl::HeapNode2>(
    frame::slot<&HeapNode2::get_Value>, frame::slot<&HeapNode2::put_Value>, frame::slot<&HeapNode2::get_LeftChild>,
    frame::slot<&HeapNode2::putref_LeftChild>, frame::slot<&HeapNode2::get_RightChild>,
    frame::slot<&HeapNode2::putref_RightChild>, frame::slot<&HeapNode2::get_Item>, frame::slot<&HeapNode2::putref_Item>,
    frame::slot<&HeapNode2::get_ItemKey>, frame::slot<&HeapNode2::put_ItemKey>);
}  // namespace

const frame::MemberTable HeapNode2::members = frame::table<kMembers>(idl::HeapNode2::iid);

}  // namespace tarvenix

#include "trees/heap_node.h"

#include "Tarvenix_members.h"

namespace tarvenix {
namespace {
// The slots of _HeapNode's members in the order of the IDL, each checked against its row in
// Tarvenix_members.h.
constexpr auto kMembers = frame::rows<idl::HeapNode>(
    frame::slot<&HeapNode::get_Value>, frame::slot<&HeapNode::put_Value>, frame::slot<&HeapNode::get_LeftChild>,
    frame::slot<&HeapNode::putref_LeftChild>, frame::slot<&HeapNode::get_RightChild>,
    frame::slot<&HeapNode::putref_RightChild>, frame::slot<&HeapNode::get_ParentNode>,
    frame::slot<&HeapNode::putref_ParentNode>, frame::slot<&HeapNode::get_Item>, frame::slot<&HeapNode::putref_Item>,
    frame::slot<&HeapNode::get_ItemKey>, frame::slot<&HeapNode::put_ItemKey>);
}  // namespace

const frame::MemberTable HeapNode::members = frame::table<kMembers>(idl::HeapNode::iid);

}  // namespace tarvenix

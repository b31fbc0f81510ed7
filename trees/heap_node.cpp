#include "trees/heap_node.h"

#include <iterator>

namespace tarvenix {
namespace {
constexpr frame::Member kMembers[] = {
    frame::get<&HeapNode::get_Value>(L"Value", 1),
    frame::put<&HeapNode::put_Value>(L"Value", 1),
    frame::get<&HeapNode::get_LeftChild>(L"LeftChild", 2),
    frame::putref<&HeapNode::putref_LeftChild>(L"LeftChild", 2),
    frame::get<&HeapNode::get_RightChild>(L"RightChild", 3),
    frame::putref<&HeapNode::putref_RightChild>(L"RightChild", 3),
    frame::get<&HeapNode::get_ParentNode>(L"ParentNode", 4),
    frame::putref<&HeapNode::putref_ParentNode>(L"ParentNode", 4),
    frame::get<&HeapNode::get_Item>(L"Item", 5),
    frame::putref<&HeapNode::putref_Item>(L"Item", 5),
    frame::get<&HeapNode::get_ItemKey>(L"ItemKey", 6),
    frame::put<&HeapNode::put_ItemKey>(L"ItemKey", 6),
};
}  // namespace

const frame::MemberTable HeapNode::members = {&IID__HeapNode, kMembers, std::size(kMembers)};

}  // namespace tarvenix

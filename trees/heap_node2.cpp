#include "trees/heap_node2.h"

#include <iterator>

namespace tarvenix {
namespace {
constexpr frame::Member kMembers[] = {
    frame::get<&HeapNode2::get_Value>(L"Value", 1),
    frame::put<&HeapNode2::put_Value>(L"Value", 1),
    frame::get<&HeapNode2::get_LeftChild>(L"LeftChild", 2),
    frame::putref<&HeapNode2::putref_LeftChild>(L"LeftChild", 2),
    frame::get<&HeapNode2::get_RightChild>(L"RightChild", 3),
    frame::putref<&HeapNode2::putref_RightChild>(L"RightChild", 3),
    frame::get<&HeapNode2::get_Item>(L"Item", 5),
    frame::putref<&HeapNode2::putref_Item>(L"Item", 5),
    frame::get<&HeapNode2::get_ItemKey>(L"ItemKey", 6),
    frame::put<&HeapNode2::put_ItemKey>(L"ItemKey", 6),
};
}  // namespace

const frame::MemberTable HeapNode2::members = {&IID__HeapNode2, kMembers, std::size(kMembers)};

}  // namespace tarvenix

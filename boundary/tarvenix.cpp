// The module boundary of Tarvenix.dll: the component descriptor, the class table in type-library
// order, the two module state words, and the exports, each handing its call to the run-time.
#include <windows.h>

#include "frame/module.h"
#include "frame/object.h"
#include "linear/queue.h"
#include "linear/queue_dbl.h"
#include "linear/queue_dbl_item.h"
#include "linear/stack.h"
#include "trees/heap.h"
#include "trees/heap2.h"
#include "trees/heap_node.h"
#include "trees/heap_node2.h"
#include "Tarvenix.h"

namespace {

using frame::create_instance;

const frame::ClassEntry kClasses[] = {
    {L"Stack", &CLSID_Stack, &IID__Stack, L"Tarvenix.Stack", &create_instance<tarvenix::Stack>},
    {L"Queue", &CLSID_Queue, &IID__Queue, L"Tarvenix.Queue", &create_instance<tarvenix::Queue>},
    {L"QueueDBL", &CLSID_QueueDBL, &IID__QueueDBL, L"Tarvenix.QueueDBL", &create_instance<tarvenix::QueueDBL>},
    {L"QueueDBLItem", &CLSID_QueueDBLItem, &IID__QueueDBLItem, L"Tarvenix.QueueDBLItem",
     &create_instance<tarvenix::QueueDBLItem>},
    {L"Heap", &CLSID_Heap, &IID__Heap, L"Tarvenix.Heap", &create_instance<tarvenix::Heap>},
    {L"HeapNode", &CLSID_HeapNode, &IID__HeapNode, L"Tarvenix.HeapNode", &create_instance<tarvenix::HeapNode>},
    {L"Heap2", &CLSID_Heap2, &IID__Heap2, L"Tarvenix.Heap2", &create_instance<tarvenix::Heap2>},
    {L"HeapNode2", &CLSID_HeapNode2, &IID__HeapNode2, L"Tarvenix.HeapNode2", &create_instance<tarvenix::HeapNode2>},
};

// Library 9.0, neutral locale.
const frame::Component kComponent = {&LIBID_Tarvenix, 9, 0, 0, kClasses, static_cast<unsigned>(std::size(kClasses))};

frame::StateWord g_state[2];

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
  return frame::module_entry(g_state, module, reason);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return frame::get_class_object(kComponent, clsid, iid, out);
}

STDAPI DllRegisterServer() { return frame::register_server(kComponent); }

STDAPI DllUnregisterServer() { return frame::unregister_server(kComponent); }

STDAPI DllCanUnloadNow() { return frame::can_unload_now(); }

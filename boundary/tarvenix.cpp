// The module boundary of Tarvenix.dll: the component descriptor, the class table in type-library
// order (both from the IDL, through Tarvenix_members.h), the two module state words, and the
// exports, each handing its call to the run-time.
#include <windows.h>

#include <array>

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
#include "Tarvenix_members.h"

namespace {

// The class table: the classes of the IDL in type-library order, each made by its C++ class.
template <class... C>
constexpr std::array<frame::ClassEntry, sizeof...(C)> class_table(idl::ClassList<C...>) {
  return {{{C::name, C::clsid, C::iid, C::prog_id, &frame::create_instance<typename C::Implementation>}...}};
}

constexpr auto kClasses = class_table(idl::Classes{});

const frame::Component kComponent = {idl::kLibraryId,   idl::kLibraryMajor, idl::kLibraryMinor,
                                     idl::kLibraryLcid, kClasses.data(),    static_cast<unsigned>(kClasses.size())};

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

// The component run-time's side of the module boundary: the static description of a component,
// and what each of the module's entry points hands on to.
//
// Module state words, in the module's own data and handed over at load: word 0 holds the module
// handle; word 1 holds the module's type library once something has asked for it (released when
// DllCanUnloadNow agrees to an unload).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>

namespace frame {

using Creator = HRESULT (*)(REFIID iid, void** out) noexcept;

struct ClassEntry {
  const wchar_t* name;
  const CLSID* clsid;
  const IID* iid;  // the default interface
  const wchar_t* prog_id;
  Creator create;
};

// The type library's identity and the classes, in type-library order. Every class is registered
// apartment-threaded, and the library with an empty help directory.
struct Component {
  const GUID* libid;
  WORD major_version;
  WORD minor_version;
  LCID lcid;
  const ClassEntry* classes;
  unsigned class_count;
};

using StateWord = std::uintptr_t;

// What the exports hand on to: each takes what it uses of the loader's or the client's arguments.
BOOL module_entry(StateWord (&state)[2], HINSTANCE instance, DWORD reason) noexcept;
HRESULT get_class_object(const Component& component, REFCLSID clsid, REFIID iid, void** out) noexcept;
HRESULT register_server(const Component& component) noexcept;
HRESULT unregister_server(const Component& component) noexcept;
HRESULT can_unload_now() noexcept;

/// The module's own type library (borrowed; kept while an object or a lock holds the module), or
/// null when it cannot be loaded.
ITypeLib* module_type_library() noexcept;
/// Full path of the module recorded at load.
HRESULT module_path(wchar_t* buffer, DWORD size) noexcept;

/// Class-object references: each one a client holds keeps the module.
void lock_module() noexcept;
void unlock_module() noexcept;
/// IClassFactory::LockServer: TRUE adds a lock, FALSE drops one. A FALSE with no lock left to drop
/// changes nothing, so it never cancels a class-object reference a client still holds.
void lock_server(bool lock) noexcept;
/// Class-object references and server locks together.
long module_locks() noexcept;

}  // namespace frame

#include "frame/module.h"

#include <oleauto.h>

#include <atomic>

#include "frame/class_object.h"
#include "frame/errors.h"
#include "frame/memory.h"
#include "frame/object.h"
#include "frame/registrar.h"
#include "frame/slim_lock.h"

namespace frame {
namespace {

StateWord* g_handle = nullptr;        // word 0 of the module's state
StateWord* g_library = nullptr;       // word 1 of the module's state
std::atomic<long> g_locks{0};         // class-object references
std::atomic<long> g_server_locks{0};  // LockServer(TRUE) not yet matched; never below zero
SlimLock g_library_lock;              // guards the type-library word

HMODULE module_handle() noexcept { return g_handle ? reinterpret_cast<HMODULE>(*g_handle) : nullptr; }

bool idle() noexcept { return live_objects() == 0 && module_locks() == 0; }

// One count down, unless it is already zero: a client's unmatched unlock cannot cancel a lock
// somebody else still holds.
void count_down(std::atomic<long>& locks) noexcept {
  long held = locks.load(std::memory_order_relaxed);
  while (held > 0 &&
         !locks.compare_exchange_weak(held, held - 1, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

// Under the library lock.
void release_type_library() noexcept {
  if (g_library && *g_library) {
    reinterpret_cast<ITypeLib*>(*g_library)->Release();
    *g_library = 0;
  }
}

}  // namespace

void lock_module() noexcept { g_locks.fetch_add(1, std::memory_order_relaxed); }
void unlock_module() noexcept { count_down(g_locks); }

void lock_server(bool lock) noexcept {
  if (lock) {
    g_server_locks.fetch_add(1, std::memory_order_relaxed);
  } else {
    count_down(g_server_locks);
  }
}

long module_locks() noexcept {
  return g_locks.load(std::memory_order_acquire) + g_server_locks.load(std::memory_order_acquire);
}

HRESULT module_path(wchar_t* buffer, DWORD size) noexcept {
  const DWORD n = GetModuleFileNameW(module_handle(), buffer, size);
  if (n == 0) return HRESULT_FROM_WIN32(GetLastError());
  if (n >= size) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  return S_OK;
}

ITypeLib* module_type_library() noexcept {
  if (!g_library) return nullptr;
  const SlimLock::Held lock(g_library_lock);
  if (!*g_library) {
    wchar_t path[MAX_PATH * 4];
    ITypeLib* lib = nullptr;
    if (SUCCEEDED(module_path(path, MAX_PATH * 4)) && SUCCEEDED(LoadTypeLibEx(path, REGKIND_NONE, &lib))) {
      *g_library = reinterpret_cast<StateWord>(lib);
    }
  }
  return reinterpret_cast<ITypeLib*>(*g_library);
}

BOOL module_entry(StateWord (&state)[2], HINSTANCE instance, DWORD reason) noexcept {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      if (!detail::attach_thread_slot()) return FALSE;
      g_handle = &state[0];
      g_library = &state[1];
      *g_handle = reinterpret_cast<StateWord>(instance);
      break;
    case DLL_THREAD_DETACH:
      memory::end_thread();  // no COM here either: only the thread's pools go
      break;
    case DLL_PROCESS_DETACH:
      // Under the loader lock: no COM or automation call here. The type library went when
      // DllCanUnloadNow agreed to the unload; a process that ends without asking keeps it, as it
      // keeps the memory of objects still alive.
      detail::detach_thread_slot();
      memory::unload();
      break;
    default: break;
  }
  return TRUE;
}

TARVENIX_ANY_ALIGNMENT HRESULT get_class_object(const Component& c, REFCLSID clsid, REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (unsigned i = 0; i < c.class_count; ++i) {
    const ClassEntry& e = c.classes[i];
    if (!same_guid(*e.clsid, clsid)) continue;
    ClassObject* object = ClassObject::of(e);
    return object ? object->QueryInterface(iid, out) : E_OUTOFMEMORY;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT register_server(const Component& c) noexcept {
  wchar_t path[MAX_PATH * 4];
  const HRESULT hr = module_path(path, MAX_PATH * 4);
  return FAILED(hr) ? hr : write_registration(c, path);
}

HRESULT unregister_server(const Component& c) noexcept { return erase_registration(c); }

HRESULT can_unload_now() noexcept {
  if (!idle()) return S_FALSE;
  // The host may unload the module once this answers yes, so the type library goes now. Asked
  // again under the lock: an object made since then may be using the library.
  const SlimLock::Held lock(g_library_lock);
  if (!idle()) return S_FALSE;
  release_type_library();
  return S_OK;
}

}  // namespace frame

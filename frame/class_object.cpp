/*
 * Hands out class objects from a fixed array, pairing each with a class table entry the first time
 * it is asked for and creating instances through that entry's `create`.
 */
#include "frame/class_object.h"

#include "frame/errors.h"
#include "frame/slim_lock.h"

namespace frame {
namespace {
constexpr unsigned kMaxClasses = 16;
ClassObject g_objects[kMaxClasses];
const ClassEntry* g_entries[kMaxClasses];
SlimLock g_lock;
}  // namespace

ClassObject* ClassObject::of(const ClassEntry& entry) noexcept {
  const SlimLock::Held lock(g_lock);
  for (unsigned i = 0; i < kMaxClasses; ++i) {
    // Entries match by address. Slots fill from the front and are not cleared, so the first empty
    // one proves the entry is new; a full table gives null.
    if (g_entries[i] == &entry) return &g_objects[i];
    if (!g_entries[i]) {
      g_entries[i] = &entry;
      g_objects[i].entry_ = &entry;
      return &g_objects[i];
    }
  }
  return nullptr;
}

TARVENIX_ANY_ALIGNMENT HRESULT ClassObject::QueryInterface(REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  if (same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IClassFactory)) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG ClassObject::AddRef() noexcept {
  lock_module();
  // A fixed figure, as the real count is the module's and no Release destroys this object.
  return 2;
}

ULONG ClassObject::Release() noexcept {
  unlock_module();
  return 1;
}

HRESULT ClassObject::CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept {
  if (!out) return raise(E_POINTER, IID_IClassFactory);
  *out = nullptr;
  if (outer) return raise(CLASS_E_NOAGGREGATION, IID_IClassFactory);
  const HRESULT hr = entry_->create(iid, out);
  return FAILED(hr) && hr != E_NOINTERFACE ? raise(hr, IID_IClassFactory) : hr;
}

HRESULT ClassObject::LockServer(BOOL lock) noexcept {
  lock_server(lock != FALSE);
  return S_OK;
}

}  // namespace frame

// The class object of one class: IClassFactory over the class table entry. Class objects are
// static; each reference a client holds counts as a module lock, so the module stays loaded
// while any client can still create objects.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "frame/module.h"

namespace frame {

class ClassObject final : public IClassFactory {
 public:
  /// The class object for `entry`; one per class entry for the life of the module.
  static ClassObject* of(const ClassEntry& entry) noexcept;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override;

 private:
  const ClassEntry* entry_ = nullptr;
};

}  // namespace frame

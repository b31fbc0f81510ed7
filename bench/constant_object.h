// The floor of late binding: an automation object that answers every GetIDsOfNames with DISPID 1
// and every Invoke with the number 3, looking at nothing it is given. What no library can beat for
// a call of the same shape; the late-binding rows set the library's cost beside it, in C++ and (as
// the in-process server tarvenix_constant.dll) in the scripts.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace bench {

class ConstantObject final : public IDispatch {
 public:
  /// A new object with one count, for the caller.
  static IDispatch* make();
  /// Objects alive in the process (for the server's DllCanUnloadNow).
  static LONG live() noexcept;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) noexcept override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) noexcept override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) noexcept override;

 private:
  ConstantObject() noexcept;
  ~ConstantObject();
  LONG refs_ = 1;
};

}  // namespace bench

// The IDispatch half of a client's own object with no late-bound members (an element handed to a
// container, a node of the client's own): it offers IUnknown, IDispatch and `Itf`, answers no name
// and no member by name, and leaves its counting (AddRef, Release) and `Itf`'s own members to the
// class built on it.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace toolkit {

template <class Itf = IDispatch>
class StubDispatch : public Itf {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch) || IsEqualGUID(iid, __uuidof(Itf))) {
      *out = static_cast<Itf*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) noexcept override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) noexcept override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) noexcept override {
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  StubDispatch() noexcept = default;
  StubDispatch(const StubDispatch&) = delete;
  StubDispatch& operator=(const StubDispatch&) = delete;
  ~StubDispatch() = default;
};

}  // namespace toolkit

/*
 * Answers late-bound calls with constants and otherwise just manages its own lifetime. make
 * returns an object already holding the caller's count of 1, a successful QueryInterface adds one,
 * and the Release that reaches 0 deletes the object. The constructor and destructor keep the
 * process-wide number that live reports.
 */
#include "bench/constant_object.h"

namespace bench {
namespace {
LONG g_live = 0;
}  // namespace

IDispatch* ConstantObject::make() { return new ConstantObject; }
LONG ConstantObject::live() noexcept { return g_live; }

ConstantObject::ConstantObject() noexcept { InterlockedIncrement(&g_live); }
ConstantObject::~ConstantObject() { InterlockedDecrement(&g_live); }

HRESULT ConstantObject::QueryInterface(REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG ConstantObject::AddRef() noexcept { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG ConstantObject::Release() noexcept {
  const LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT ConstantObject::GetTypeInfoCount(UINT* n) noexcept {
  if (!n) return E_POINTER;
  *n = 0;
  return S_OK;
}

HRESULT ConstantObject::GetTypeInfo(UINT, LCID, ITypeInfo** out) noexcept {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT ConstantObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) noexcept {
  ids[0] = 1;
  return S_OK;
}

// A null result is accepted, for a caller that wants no value. A given one is overwritten without
// VariantClear, so it must hold nothing that needs freeing.
HRESULT ConstantObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) noexcept {
  if (result) {
    V_VT(result) = VT_I4;
    V_I4(result) = 3;
  }
  return S_OK;
}

}  // namespace bench

/*
 * Turns automation arguments into the C++ values of a member's parameters. `bind` first pairs the
 * caller's arguments with parameter slots; a filled slot is then passed through `resolve`, which
 * strips variant references, and its result goes to one of the `to_` converters, which read common
 * types directly and leave the rest to VariantChangeType. A number the member wrote travels back
 * through `write_back_long`, using the holder `resolve` found.
 */
#include "frame/conv.h"

#include <cmath>

#include "frame/dispatch.h"
#include "frame/errors.h"

namespace frame {
namespace conv {
namespace {

bool is_missing(const VARIANT* v) noexcept { return V_VT(v) == VT_ERROR && V_ERROR(v) == DISP_E_PARAMNOTFOUND; }

// Conversions report what a script author understands: a type mismatch, unless the value was of
// the right kind but too large, or no valid VARTYPE at all.
HRESULT conversion_error(HRESULT hr) noexcept {
  return hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE || hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
}

HRESULT change_type(const VARIANT* v, VARTYPE vt, VARIANT* out) noexcept {
  VariantInit(out);
  const HRESULT hr = VariantChangeType(out, const_cast<VARIANT*>(v), 0, vt);
  return FAILED(hr) ? conversion_error(hr) : S_OK;
}

// Half an ulp above FLT_MAX: doubles below it round to a finite float.
constexpr double kFloatLimit = 3.4028235677973366e38;

HRESULT narrow(double d, float* out) noexcept {
  // NaN and the infinities skip the limit and reach the cast, which keeps them; 1e39 is refused.
  if (std::isfinite(d) && std::fabs(d) >= kFloatLimit) return DISP_E_OVERFLOW;
  *out = static_cast<float>(d);
  return S_OK;
}

}  // namespace

HRESULT resolve(VARIANT* v, VARIANT** out, VARIANT** holder) noexcept {
  *holder = nullptr;
  // At most 16 references are followed, so a variant that refers to itself ends in a type mismatch
  // instead of an endless loop.
  for (int depth = 0; V_VT(v) == (VT_BYREF | VT_VARIANT); ++depth) {
    if (depth == 16 || !V_VARIANTREF(v)) return DISP_E_TYPEMISMATCH;
    v = V_VARIANTREF(v);
    *holder = v;
  }
  // The converters dereference by-reference values without a null test of their own, relying on
  // this one.
  if ((V_VT(v) & VT_BYREF) && !V_BYREF(v)) return DISP_E_TYPEMISMATCH;
  // An argument such as VT_BYREF|VT_I4 is its own holder, since its pointer leads to the caller's
  // variable.
  if (V_VT(v) & VT_BYREF) *holder = v;
  *out = v;
  return S_OK;
}

HRESULT to_long(const VARIANT* v, LONG* out) noexcept {
  double d;
  switch (V_VT(v)) {
    case VT_I4: *out = V_I4(v); return S_OK;
    case VT_I2: *out = V_I2(v); return S_OK;
    case VT_BYREF | VT_I4: *out = *V_I4REF(v); return S_OK;
    // A float that rounds outside the range, NaN included, is an overflow (the platform's
    // conversion lets NaN through as the largest value).
    case VT_R8: d = V_R8(v); break;
    case VT_R4: d = V_R4(v); break;
    case VT_BYREF | VT_R8: d = *V_R8REF(v); break;
    case VT_BYREF | VT_R4: d = *V_R4REF(v); break;
    default: d = 0; break;
  }
  // The bounds are those of rounding half to even: -2147483648.5 rounds to -2147483648 and fits,
  // 2147483647.5 rounds to 2147483648 and does not. The negated test also catches NaN; types other
  // than floats pass with d = 0 and are judged by change_type.
  if (!(d >= -2147483648.5 && d < 2147483647.5)) return DISP_E_OVERFLOW;
  VARIANT tmp;
  const HRESULT hr = change_type(v, VT_I4, &tmp);
  if (SUCCEEDED(hr)) *out = V_I4(&tmp);
  return hr;
}

HRESULT to_float(const VARIANT* v, float* out) noexcept {
  switch (V_VT(v)) {
    case VT_R4: *out = V_R4(v); return S_OK;
    case VT_BYREF | VT_R4: *out = *V_R4REF(v); return S_OK;
    case VT_R8: return narrow(V_R8(v), out);
    case VT_BYREF | VT_R8: return narrow(*V_R8REF(v), out);
    default: break;
  }
  VARIANT tmp;
  const HRESULT hr = change_type(v, VT_R8, &tmp);
  return FAILED(hr) ? hr : narrow(V_R8(&tmp), out);
}

HRESULT to_bstr(const VARIANT* v, BSTR* out, BSTR* owned) noexcept {
  switch (V_VT(v)) {
    case VT_BSTR: *out = V_BSTR(v); return S_OK;
    case VT_BYREF | VT_BSTR: *out = *V_BSTRREF(v); return S_OK;
    default: break;
  }
  VARIANT tmp;
  const HRESULT hr = change_type(v, VT_BSTR, &tmp);
  // Only a converted string is put in `*owned` for the caller to free; a borrowed one leaves it
  // untouched.
  if (SUCCEEDED(hr)) *out = *owned = V_BSTR(&tmp);
  return hr;
}

HRESULT to_object(const VARIANT* v, REFIID iid, IUnknown** out, IUnknown** owned) noexcept {
  *out = nullptr;
  IUnknown* p;
  const VARTYPE vt = V_VT(v);
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return S_OK;
    case VT_DISPATCH: p = V_DISPATCH(v); break;
    case VT_UNKNOWN: p = V_UNKNOWN(v); break;
    case VT_BYREF | VT_DISPATCH: p = *V_DISPATCHREF(v); break;
    case VT_BYREF | VT_UNKNOWN: p = *V_UNKNOWNREF(v); break;
    default: return DISP_E_TYPEMISMATCH;
  }
  if (!p) return S_OK;
  // An IDispatch pointer asked for as IDispatch needs no query, so no count is taken and `*owned`
  // stays as it was.
  if (same_guid(iid, IID_IDispatch) && (vt & VT_TYPEMASK) == VT_DISPATCH) {
    *out = p;
    return S_OK;
  }
  void* q = nullptr;
  if (FAILED(p->QueryInterface(iid, &q)) || !q) return DISP_E_TYPEMISMATCH;
  *out = *owned = static_cast<IUnknown*>(q);
  return S_OK;
}

// The types match the switch in write_back_long and must stay so: an output parameter is tested
// here before the member runs, when refusing still has no side effects.
bool can_write_back_long(const VARIANT* holder) noexcept {
  if (!(V_VT(holder) & VT_BYREF)) return true;
  switch (V_VT(holder) & ~VT_BYREF) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_DECIMAL:
    case VT_BSTR: return true;
    default: return false;
  }
}

HRESULT write_back_long(VARIANT* holder, LONG value) noexcept {
  if (!(V_VT(holder) & VT_BYREF)) {
    VariantClear(holder);
    V_VT(holder) = VT_I4;
    V_I4(holder) = value;
    return S_OK;
  }
  VARIANT src;
  V_VT(&src) = VT_I4;
  V_I4(&src) = value;
  VARIANT dst;
  const VARTYPE vt = V_VT(holder) & ~VT_BYREF;  // with VT_ARRAY or VT_VECTOR it is no number
  // Converted into a local first, so a value that does not fit, such as 300 for VT_UI1, leaves the
  // caller's variable as it was.
  HRESULT hr = change_type(&src, vt, &dst);
  if (FAILED(hr)) return hr;
  switch (vt) {
    case VT_I1: *V_I1REF(holder) = V_I1(&dst); break;
    case VT_UI1: *V_UI1REF(holder) = V_UI1(&dst); break;
    case VT_I2: *V_I2REF(holder) = V_I2(&dst); break;
    case VT_UI2: *V_UI2REF(holder) = V_UI2(&dst); break;
    case VT_I4: *V_I4REF(holder) = V_I4(&dst); break;
    case VT_UI4: *V_UI4REF(holder) = V_UI4(&dst); break;
    case VT_INT: *V_INTREF(holder) = V_INT(&dst); break;
    case VT_UINT: *V_UINTREF(holder) = V_UINT(&dst); break;
    case VT_I8: *V_I8REF(holder) = V_I8(&dst); break;
    case VT_UI8: *V_UI8REF(holder) = V_UI8(&dst); break;
    case VT_R4: *V_R4REF(holder) = V_R4(&dst); break;
    case VT_R8: *V_R8REF(holder) = V_R8(&dst); break;
    case VT_CY: *V_CYREF(holder) = V_CY(&dst); break;
    case VT_DATE: *V_DATEREF(holder) = V_DATE(&dst); break;
    case VT_BOOL: *V_BOOLREF(holder) = V_BOOL(&dst); break;
    case VT_DECIMAL: *V_DECIMALREF(holder) = V_DECIMAL(&dst); break;
    case VT_BSTR:
      // The variable owned its old string and takes over the new one, so dst is not cleared.
      SysFreeString(*V_BSTRREF(holder));
      *V_BSTRREF(holder) = V_BSTR(&dst);
      break;
    default:
      VariantClear(&dst);
      hr = DISP_E_TYPEMISMATCH;
      break;
  }
  return hr;
}

bool holds_reference(VARIANT* v) noexcept {
  VARIANT *inner, *holder;
  if (FAILED(conv::resolve(v, &inner, &holder))) return false;
  switch (V_VT(inner) & ~VT_BYREF) {
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_NULL:
    case VT_EMPTY: return true;
    default: return false;
  }
}

HRESULT bind(const Member& m, DISPPARAMS* dp, Call& c) noexcept {
  const UINT total = dp->cArgs, named = dp->cNamedArgs;
  if (named > total || (total && !dp->rgvarg) || (named && !dp->rgdispidNamedArgs)) return E_INVALIDARG;
  const bool is_put = m.kind == DISPATCH_PROPERTYPUT || m.kind == DISPATCH_PROPERTYPUTREF;
  if (is_put) {
    if (total != 1 || named > 1) return DISP_E_BADPARAMCOUNT;
    if (named == 1 && dp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      if (c.arg_err) *c.arg_err = 0;
      return DISP_E_PARAMNOTFOUND;
    }
    c.slot[0] = &dp->rgvarg[0];
    c.slot_index[0] = 0;
    return S_OK;
  }
  const UINT positional = total - named;
  if (positional > m.params) return DISP_E_BADPARAMCOUNT;
  for (UINT k = 0; k < positional; ++k) {
    // rgvarg runs backwards with the named arguments in front: for three arguments, one of them
    // named, parameters 0 and 1 come from indexes 2 and 1, and index 0 is the named one.
    c.slot_index[k] = total - 1 - k;
    c.slot[k] = &dp->rgvarg[total - 1 - k];
  }
  for (UINT j = 0; j < named; ++j) {
    const DISPID p = dp->rgdispidNamedArgs[j];
    // Slots must start out null: a filled one here means the parameter was already given by
    // position or by an earlier name.
    if (p < 0 || static_cast<UINT>(p) >= m.params || c.slot[p]) {
      if (c.arg_err) *c.arg_err = j;
      return DISP_E_PARAMNOTFOUND;
    }
    c.slot[p] = &dp->rgvarg[j];
    c.slot_index[p] = j;
  }
  for (unsigned i = 0; i < m.params; ++i) {
    // Done after all placing, so that an omission marker for a required parameter fails like an
    // absent argument.
    if (c.slot[i] && is_missing(c.slot[i])) c.slot[i] = nullptr;
    if (!c.slot[i] && i < m.required) return DISP_E_PARAMNOTOPTIONAL;
  }
  return S_OK;
}

}  // namespace conv

}  // namespace frame

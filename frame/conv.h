// Argument conversion for IDispatch::Invoke: from the caller's DISPPARAMS to the parameters of one
// member, and from each argument's VARIANT to the parameter's C++ type (long, float, BSTR, an
// interface pointer, or a pointer to one of them for a by-reference parameter). The thunks of the
// member table (frame/dispatch.h) call these; nothing here raises error info.
//
// The answers a caller sees:
//  - DISP_E_TYPEMISMATCH for a value that has no reading as the parameter's type, a reference that
//    points nowhere, references nested too deep, or an object without the parameter's interface;
//  - DISP_E_OVERFLOW for a number of the right kind beyond the parameter's range (NaN for a long;
//    NaN and the infinities are floats like any other);
//  - DISP_E_BADVARTYPE and E_OUTOFMEMORY as the platform's conversion reports them;
//  - from bind(): DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTFOUND (puArgErr the named argument's index),
//    DISP_E_PARAMNOTOPTIONAL and E_INVALIDARG, with the argument index of a conversion's failure
//    left to Call::arg_error.
// An argument passed as VT_ERROR/DISP_E_PARAMNOTFOUND is an omitted one.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace frame {

struct Call;
struct Member;

namespace conv {

/// Follows VT_BYREF|VT_VARIANT; sets `*holder` to the innermost variant reached through a
/// reference (the caller's variable), or null when `v` itself was passed by value.
HRESULT resolve(VARIANT* v, VARIANT** out, VARIANT** holder) noexcept;
HRESULT to_long(const VARIANT* v, LONG* out) noexcept;
HRESULT to_float(const VARIANT* v, float* out) noexcept;
/// Borrows the caller's string when it is one, else converts into `*owned`.
HRESULT to_bstr(const VARIANT* v, BSTR* out, BSTR* owned) noexcept;
/// The object in `v`, null for VT_NULL/VT_EMPTY. `*owned` holds a count when one was taken.
HRESULT to_object(const VARIANT* v, REFIID iid, IUnknown** out, IUnknown** owned) noexcept;
HRESULT write_back_long(VARIANT* holder, LONG value) noexcept;
/// Whether write_back_long can store into `holder`: a variant by value, or a reference to a number,
/// a date, a currency, a decimal, a Boolean or a string.
bool can_write_back_long(const VARIANT* holder) noexcept;

/// Whether `v` (through any VT_BYREF|VT_VARIANT) holds what an object parameter takes as a
/// reference: an object, or VT_NULL/VT_EMPTY for the null one.
bool holds_reference(VARIANT* v) noexcept;

/// Places the arguments of `dp` into `c.slot` and `c.slot_index` for member `m`: positional ones
/// first to last, named ones at the parameter their DISPID gives, an omitted one as null. A
/// property put takes exactly one value, positional or named DISPID_PROPERTYPUT. Converts nothing.
HRESULT bind(const Member& m, DISPPARAMS* dp, Call& c) noexcept;

}  // namespace conv
}  // namespace frame

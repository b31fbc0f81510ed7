/*
 * Answers IDispatch calls the long way, for what the inlined fast paths in the header do not
 * settle. An Invoke selects a row by DISPID and flags, binds the arguments into a `Call` and runs
 * the row's thunk, whose failure becomes exception data here. Name lookup resolves the member
 * first and then parameter names within its row.
 */
#include "frame/dispatch.h"

#include <cstring>

#include "frame/errors.h"
#include "frame/module.h"

namespace frame {

namespace {

// The value of a property put: the named DISPID_PROPERTYPUT argument, or the only positional one.
VARIANT* put_value(DISPPARAMS* dp) noexcept { return dp->cArgs == 1 ? &dp->rgvarg[0] : nullptr; }

// The rows holding `id`, one of each kind (the last, where several do): from the table's index, or
// a scan of the rows where its DISPIDs go beyond what the index holds.
void rows_of(const MemberTable& t, DISPID id, const Member* (&by_kind)[4]) noexcept {
  if (t.ids_direct) {
    if (id < 0 || id >= MemberTable::kDirectIds) return;
    const unsigned char* rows = t.by_id[id];
    // Row numbers are stored plus one: an entry of 3 means members[2], and 0 leaves the kind null.
    for (int k = 0; k < 4; ++k) by_kind[k] = rows[k] ? &t.members[rows[k] - 1] : nullptr;
    return;
  }
  for (std::size_t i = 0; i < t.count; ++i) {
    const Member& m = t.members[i];
    if (m.id != id) continue;
    switch (m.kind) {
      case DISPATCH_METHOD: by_kind[0] = &m; break;
      case DISPATCH_PROPERTYGET: by_kind[1] = &m; break;
      case DISPATCH_PROPERTYPUT: by_kind[2] = &m; break;
      case DISPATCH_PROPERTYPUTREF: by_kind[3] = &m; break;
    }
  }
}

// Flags may be combined, and the order of the tests decides: putref, put, get, method, so a
// METHOD|PROPERTYGET call reads the property if there is one. A put without a put row falls to the
// putref row only for an object, null or empty value.
const Member* select(const MemberTable& t, DISPID id, WORD flags, DISPPARAMS* dp) noexcept {
  const Member* by_kind[4] = {};  // method, get, put, putref
  rows_of(t, id, by_kind);
  if ((flags & DISPATCH_PROPERTYPUTREF) && by_kind[3]) return by_kind[3];
  if (flags & DISPATCH_PROPERTYPUT) {
    if (by_kind[2]) return by_kind[2];
    VARIANT* v = put_value(dp);
    if (by_kind[3] && v && conv::holds_reference(v)) return by_kind[3];
  }
  if ((flags & DISPATCH_PROPERTYGET) && by_kind[1]) return by_kind[1];
  if ((flags & DISPATCH_METHOD) && by_kind[0]) return by_kind[0];
  return nullptr;
}

// The row a lookup of `name` answers with (the table's index: of the rows of that name, the first
// taking the most parameters); null for none.
const Member* find_name(const MemberTable& t, const wchar_t* name) noexcept { return name ? t.lookup(name) : nullptr; }

void fill_excepinfo(EXCEPINFO* ex, HRESULT hr) noexcept {
  // The caller's structure may hold anything; zeroing it means strings that no getter fills stay
  // null.
  std::memset(ex, 0, sizeof *ex);
  ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the error object off the thread, so the details can be read once.
  if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
    info->GetSource(&ex->bstrSource);
    info->GetDescription(&ex->bstrDescription);
    info->GetHelpFile(&ex->bstrHelpFile);
    info->GetHelpContext(&ex->dwHelpContext);
  } else {
    ex->bstrSource = SysAllocString(L"Tarvenix");
    ex->bstrDescription = SysAllocString(describe(hr));
  }
  ex->scode = exception_code(hr);
}

}  // namespace

TARVENIX_ANY_ALIGNMENT HRESULT STDMETHODCALLTYPE ids_of_names_in_full(const MemberTable* table, REFIID iid,
                                                                      LPOLESTR* names, UINT count, LCID,
                                                                      DISPID* ids) noexcept {
  const MemberTable& t = *table;
  if (!null_guid(iid)) return DISP_E_UNKNOWNINTERFACE;
  if (!count) return S_OK;
  if (!names || !ids) return E_POINTER;
  const Member* found = find_name(t, names[0]);
  if (!found) {
    for (UINT k = 0; k < count; ++k) ids[k] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  ids[0] = found->id;
  HRESULT hr = S_OK;
  for (UINT k = 1; k < count; ++k) {
    // A parameter's DISPID is its position, so the second parameter's name gives 1. An unknown
    // name does not stop the loop; the rest are still resolved.
    ids[k] = DISPID_UNKNOWN;
    for (unsigned p = 0; p < found->params && names[k]; ++p) {
      if (found->param_names[p] && same_name(found->param_names[p], names[k])) ids[k] = static_cast<DISPID>(p);
    }
    if (ids[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT operation_failed(EXCEPINFO* excep, HRESULT hr) noexcept {
  if (!excep) return hr;
  fill_excepinfo(excep, hr);
  return DISP_E_EXCEPTION;
}

TARVENIX_ANY_ALIGNMENT HRESULT invoke_in_full(const MemberTable& t, IDispatch* self, DISPID id, REFIID iid, WORD flags,
                                              DISPPARAMS* dp, VARIANT* result, EXCEPINFO* excep,
                                              UINT* arg_err) noexcept {
  if (!null_guid(iid)) return DISP_E_UNKNOWNINTERFACE;
  // Null params count as a call without arguments, letting select and bind read dp freely.
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  if (!dp) dp = &none;
  const Member* m = select(t, id, flags, dp);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  // The empty braces null each slot, which bind reads to tell filled parameters from free ones.
  Call c{dp, result, arg_err, m->default_value, {}, {}, false};
  HRESULT hr = conv::bind(*m, dp, c);
  if (FAILED(hr)) return hr;
  return run(m->thunk, self, c, excep);
}

HRESULT type_info(REFIID iid, UINT index, ITypeInfo** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  // One type info per object, so index 0 is the only one accepted.
  if (index != 0) return DISP_E_BADINDEX;
  ITypeLib* lib = module_type_library();
  if (!lib) return TYPE_E_CANTLOADLIBRARY;
  return lib->GetTypeInfoOfGuid(iid, out);
}

}  // namespace frame

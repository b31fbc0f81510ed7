/*
 * Times one script-shaped call along three paths: the library's IDispatch, the type info, and a
 * ConstantObject as the floor. compare_script_call first makes one checked call through the
 * library and one through the type info, so that timing starts only after both have shown their
 * effect. It then lets per_call time batches of each path in turn, and prints one row against the
 * type info and one against the floor. compare_ids_of_names does the same for the name lookup
 * alone, first requiring that both paths give the same id.
 */
#include "bench/late_binding.h"

#include "bench/constant_object.h"

namespace bench {
namespace {

constexpr int kNameBatch = 1000;
constexpr int kLateRounds = 7;

// What a client does with a result it is done with. A scalar needs nothing, so a result like
// Count's costs no oleaut32 call on either path; a reference or a string is cleared.
void drop_result(VARIANT* v) noexcept {
  switch (V_VT(v)) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BOOL: break;
    default: VariantClear(v); break;
  }
  // Also needed after a scalar, which skips VariantClear: the next call then gets an empty
  // variant, as the first did.
  V_VT(v) = VT_EMPTY;
}

// One call as the engine makes it, through the library's IDispatch.
HRESULT call_library(const ScriptCall& c, VARIANT* out) {
  // The interface takes non-const strings, though the name is purely an input; hence the cast.
  LPOLESTR names[1] = {const_cast<LPOLESTR>(c.name)};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = c.object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  EXCEPINFO excep{};
  UINT arg_err = 0;
  return c.object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, c.params, out, &excep, &arg_err);
}

// The same call, in the same shape, to the object that answers everything with a constant.
HRESULT call_floor(const ScriptCall& c, IDispatch* floor, VARIANT* out) {
  LPOLESTR names[1] = {const_cast<LPOLESTR>(c.name)};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = floor->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  EXCEPINFO excep{};
  UINT arg_err = 0;
  return floor->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, c.params, out, &excep, &arg_err);
}

// The figure of a row against the floor: the call as `figure` names it, without its baseline.
std::string against_floor(const std::string& figure, const char* shape) {
  // Without " (vs " in the figure, find gives npos and substr keeps the whole text. Otherwise
  // "Count (vs type info)" with the shape ", same shape" becomes "Count (vs a trivial object
  // answering a constant, same shape)".
  const std::size_t cut = figure.find(" (vs ");
  return figure.substr(0, cut) + " (vs a trivial object answering a constant" + shape + ")";
}

// The same call through the type info.
HRESULT call_type_info(const ScriptCall& c, VARIANT* out) {
  LPOLESTR names[1] = {const_cast<LPOLESTR>(c.name)};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = c.info->GetIDsOfNames(names, 1, &id);
  if (FAILED(hr)) return hr;
  EXCEPINFO excep{};
  UINT arg_err = 0;
  // The type info calls the vtable slots itself, so it is given the dual interface pointer in
  // c.instance and not c.object.
  return c.info->Invoke(c.instance, id, c.flags, c.type_info_params ? c.type_info_params : c.params, out, &excep,
                        &arg_err);
}

// Seconds per call over `batches` batches of c.batch calls, resets left out.
template <class Call>
double per_call(const ScriptCall& c, int batches, VARIANT* out, Call call) {
  // Adds up the time of the batches alone: the clock is read before c.reset runs. Dropping each
  // result is inside the timed part, on every path alike. Failures are merely counted in the loop
  // and judged at the end, which keeps the check's cost out of the figure.
  double counted = 0;
  long failures = 0;
  for (int b = 0; b < batches; ++b) {
    const double start = now();
    for (int i = 0; i < c.batch; ++i) {
      failures += FAILED(call()) ? 1 : 0;
      if (out) drop_result(out);
    }
    counted += now() - start;
    if (c.reset) c.reset();
  }
  require(failures == 0, "a timed late-bound call failed");
  // With the default 100 batches of 1000 calls, the sum is divided by 100,000. The cast comes
  // before the multiplication, so the product is formed in double and cannot overflow an int.
  return counted / (static_cast<double>(batches) * c.batch);
}

// The first call of a path, checked: its HRESULT and its effect.
void first_call(const ScriptCall& c, const char* path, HRESULT (*call)(const ScriptCall&, VARIANT*)) {
  VARIANT result;
  VariantInit(&result);
  check(call(c, c.wants_result ? &result : nullptr), path);
  // verify must see the result before it is cleared, and the effect on the object before reset
  // undoes it. It is called unconditionally, so a ScriptCall without a verify function ends in an
  // exception; reset may be empty.
  c.verify(path, result);
  VariantClear(&result);
  if (c.reset) c.reset();
}

}  // namespace

ComPtr<ITypeInfo> vtable_type_info(IDispatch* object) {
  ComPtr<ITypeInfo> info;
  check(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.GetAddressOf()), "IDispatch::GetTypeInfo");
  TYPEATTR* attr;
  check(info->GetTypeAttr(&attr), "ITypeInfo::GetTypeAttr");
  // Copied out because attr is no longer valid after ReleaseTypeAttr.
  const TYPEKIND kind = attr->typekind;
  info->ReleaseTypeAttr(attr);
  if (kind == TKIND_INTERFACE) return info;
  require(kind == TKIND_DISPATCH, "the type info is neither a dispatch nor a vtable interface");
  HREFTYPE vtable;
  // On the dispatch half of a dual interface, the index -1 refers to the matching vtable
  // interface. For a plain dispatch interface the call fails, and check ends the process.
  check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable), "GetRefTypeOfImplType(-1)");
  ComPtr<ITypeInfo> interface_info;
  check(info->GetRefTypeInfo(vtable, interface_info.GetAddressOf()), "GetRefTypeInfo");
  return interface_info;
}

Spread compare_script_call(const ScriptCall& c) {
  first_call(c, "GetIDsOfNames + IDispatch::Invoke (first call)", &call_library);
  first_call(c, "ITypeInfo::GetIDsOfNames + ITypeInfo::Invoke (first call)", &call_type_info);

  IDispatch* floor = ConstantObject::make();
  VARIANT result;
  VariantInit(&result);
  // Stays null for a call without a result, such as a method that returns nothing; per_call then
  // has nothing to drop. The three paths share this one variant, which works because they run in
  // turn and leave it empty.
  VARIANT* out = c.wants_result ? &result : nullptr;
  // The order of the subjects fixes the indices used below: t[0] is the library, t[1] the type
  // info, t[2] the floor. The type info gets its own, by default smaller, number of batches; the
  // figures still compare, being per call.
  const std::vector<Spread> t =
      spreads_in_turn(kLateRounds, true,
                      {
                          [&] { return per_call(c, c.batches, out, [&] { return call_library(c, out); }); },
                          [&] { return per_call(c, c.slow_batches, out, [&] { return call_type_info(c, out); }); },
                          [&] { return per_call(c, c.batches, out, [&] { return call_floor(c, floor, out); }); },
                      });
  floor->Release();
  row(c.figure + c.type_info_note, t[0], t[1], duration, c.target);
  row(against_floor(c.figure, ", same shape"), t[0], t[2], duration, "report");
  return t[0];
}

void compare_ids_of_names(const std::string& figure, const std::string& target, IDispatch* object, ITypeInfo* info,
                          const wchar_t* name) {
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  DISPID ours = DISPID_UNKNOWN, theirs = DISPID_UNKNOWN;
  check(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &ours), "IDispatch::GetIDsOfNames");
  check(info->GetIDsOfNames(names, 1, &theirs), "ITypeInfo::GetIDsOfNames");
  // Different ids would mean that the two paths resolved different members, and their times could
  // not be set against each other.
  require(ours == theirs, "GetIDsOfNames: the library and its type info disagree on the id");

  // Seconds per lookup over batches * kNameBatch calls: 200 batches make 200,000 lookups, and 50
  // make 50,000. A lookup needs no reset and leaves no result to drop, so a single pair of clock
  // readings spans the whole loop.
  auto time = [&](int batches, auto call) {
    long failures = 0;
    const double start = now();
    for (int i = 0; i < batches * kNameBatch; ++i) {
      DISPID id;
      failures += FAILED(call(&id)) ? 1 : 0;
    }
    const double t = now() - start;
    require(failures == 0, "a timed GetIDsOfNames failed");
    return t / (static_cast<double>(batches) * kNameBatch);
  };
  IDispatch* floor = ConstantObject::make();
  const std::vector<Spread> t = spreads_in_turn(
      kLateRounds, true,
      {
          [&] {
            return time(200,
                        [&](DISPID* id) { return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id); });
          },
          [&] { return time(50, [&](DISPID* id) { return info->GetIDsOfNames(names, 1, id); }); },
          [&] {
            return time(200,
                        [&](DISPID* id) { return floor->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id); });
          },
      });
  // Gives up the one count that make returned, which deletes the floor object; the timings that
  // use it are finished by now.
  floor->Release();
  row(figure, t[0], t[1], duration, target);
  row(against_floor(figure, ""), t[0], t[2], duration, "<= 2x");
}

}  // namespace bench

#include "bench/late_binding.h"

namespace bench {
namespace {

constexpr int kReps = 5;
constexpr int kNameBatch = 1000;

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
  V_VT(v) = VT_EMPTY;
}

struct Outcome {
  HRESULT hr;
  VARIANT result;
};

Outcome invoke_library(const InvokeCase& c) {
  Outcome o{S_OK, {}};
  VariantInit(&o.result);
  EXCEPINFO excep{};
  UINT arg_err = 0;
  o.hr = c.object->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, c.params,
                          c.wants_result ? &o.result : nullptr, &excep, &arg_err);
  return o;
}

Outcome invoke_type_info(const InvokeCase& c) {
  Outcome o{S_OK, {}};
  VariantInit(&o.result);
  EXCEPINFO excep{};
  UINT arg_err = 0;
  o.hr = c.info->Invoke(c.instance, c.id, c.flags, c.params, c.wants_result ? &o.result : nullptr,
                        &excep, &arg_err);
  return o;
}

// Seconds per call over `batches` batches of c.batch calls, resets left out.
template <class Call>
double per_call(const InvokeCase& c, int batches, Call call) {
  const double best = best_of(kReps, [&] {
    double counted = 0;
    long failures = 0;
    for (int b = 0; b < batches; ++b) {
      const double start = now();
      for (int i = 0; i < c.batch; ++i) failures += FAILED(call()) ? 1 : 0;
      counted += now() - start;
      if (c.reset) c.reset();
    }
    require(failures == 0, "a timed late-bound call failed");
    return counted;
  });
  return best / (static_cast<double>(batches) * c.batch);
}

}  // namespace

ComPtr<ITypeInfo> vtable_type_info(IDispatch* object) {
  ComPtr<ITypeInfo> info;
  check(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.GetAddressOf()), "IDispatch::GetTypeInfo");
  TYPEATTR* attr;
  check(info->GetTypeAttr(&attr), "ITypeInfo::GetTypeAttr");
  const TYPEKIND kind = attr->typekind;
  info->ReleaseTypeAttr(attr);
  if (kind == TKIND_INTERFACE) return info;
  require(kind == TKIND_DISPATCH, "the type info is neither a dispatch nor a vtable interface");
  HREFTYPE vtable;
  check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable), "GetRefTypeOfImplType(-1)");
  ComPtr<ITypeInfo> interface_info;
  check(info->GetRefTypeInfo(vtable, interface_info.GetAddressOf()), "GetRefTypeInfo");
  return interface_info;
}

void compare_invoke(const InvokeCase& c) {
  Outcome o = invoke_library(c);
  check(o.hr, "IDispatch::Invoke (first call)");
  c.verify("IDispatch::Invoke", o.result);
  VariantClear(&o.result);
  if (c.reset) c.reset();
  o = invoke_type_info(c);
  check(o.hr, "ITypeInfo::Invoke (first call)");
  c.verify("ITypeInfo::Invoke", o.result);
  VariantClear(&o.result);
  if (c.reset) c.reset();

  VARIANT result;
  VariantInit(&result);
  VARIANT* out = c.wants_result ? &result : nullptr;
  EXCEPINFO excep{};
  UINT arg_err = 0;
  const double library = per_call(c, c.batches, [&] {
    const HRESULT hr = c.object->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, c.params, out,
                                        &excep, &arg_err);
    if (out) drop_result(out);
    return hr;
  });
  const double type_info = per_call(c, c.slow_batches, [&] {
    const HRESULT hr = c.info->Invoke(c.instance, c.id, c.flags, c.params, out, &excep, &arg_err);
    if (out) drop_result(out);
    return hr;
  });
  row(c.figure, duration(library), duration(type_info), library / type_info, c.target);
}

void compare_ids_of_names(const std::string& figure, const std::string& target, IDispatch* object,
                          ITypeInfo* info, const wchar_t* name) {
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  DISPID ours = DISPID_UNKNOWN, theirs = DISPID_UNKNOWN;
  check(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &ours), "IDispatch::GetIDsOfNames");
  check(info->GetIDsOfNames(names, 1, &theirs), "ITypeInfo::GetIDsOfNames");
  require(ours == theirs, "GetIDsOfNames: the library and its type info disagree on the id");

  auto time = [&](int batches, auto call) {
    const double best = best_of(kReps, [&] {
      long failures = 0;
      const double start = now();
      for (int i = 0; i < batches * kNameBatch; ++i) {
        DISPID id;
        failures += FAILED(call(&id)) ? 1 : 0;
      }
      const double t = now() - start;
      require(failures == 0, "a timed GetIDsOfNames failed");
      return t;
    });
    return best / (static_cast<double>(batches) * kNameBatch);
  };
  const double library = time(200, [&](DISPID* id) {
    return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
  });
  const double type_info = time(50, [&](DISPID* id) { return info->GetIDsOfNames(names, 1, id); });
  row(figure, duration(library), duration(type_info), library / type_info, target);
}

}  // namespace bench

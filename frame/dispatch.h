// Late binding for the dual interfaces: IDispatch::GetIDsOfNames and IDispatch::Invoke served from a
// per-class table of members, each with a thunk that converts the automation arguments to the slot's
// parameter types and calls the slot directly.
//
// What the thunks do that a script client needs:
//  - a by-reference parameter accepts a VARIANT reference (a script variable) and coerces it to the
//    declared type; a parameter the operation writes (`LeftOrRight`) is written back into it;
//  - an omitted optional parameter, or one passed as VT_ERROR/DISP_E_PARAMNOTFOUND, gets its default;
//  - arguments may be passed by name (named DISPIDs are parameter positions);
//  - VT_NULL and VT_EMPTY are the null reference for any object parameter, and a property put of an
//    object or of null on an object member is its putref (JScript's `o.Link = null`);
//  - a double becomes a 32-bit float with NaN and the infinities kept; only a finite value beyond
//    the float range overflows.
// Errors of the call itself (unknown name or member, wrong count, an argument that does not convert)
// return their DISP_E_* code straight away, with puArgErr where an argument is at fault, and set no
// error info. Failures of the operation come back as DISP_E_EXCEPTION with EXCEPINFO filled from
// the error info the member raised (or, without an EXCEPINFO, as the member's own HRESULT with its
// error info left on the thread).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

#include "frame/compiler.h"
#include "frame/conv.h"
#include "frame/errors.h"
#include "frame/holders.h"
#include "frame/name_index.h"

namespace frame {

inline constexpr unsigned kMaxParams = 4;

struct Call {
  DISPPARAMS* params;
  VARIANT* result;            // may be null
  UINT* arg_err;              // may be null
  LONG default_value;         // for an omitted optional parameter
  VARIANT* slot[kMaxParams];  // the argument of parameter i, null when omitted
  UINT slot_index[kMaxParams];
  bool bad_argument;  // the failure is an argument's, not the operation's

  /// Reports `hr` for parameter i (puArgErr is its index in rgvarg).
  HRESULT arg_error(unsigned i, HRESULT hr) noexcept {
    if (arg_err) *arg_err = slot_index[i];
    bad_argument = true;
    return hr;
  }
};

using Thunk = HRESULT (*)(IDispatch* self, Call& call) noexcept;

struct MemberTable;
/// A class's IDispatch::Invoke, from its table.
using Invoker = HRESULT (*)(const MemberTable& table, IDispatch* self, DISPID id, REFIID iid, WORD flags,
                            DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept;

/// The whole of IDispatch::Invoke, every answer of it.
HRESULT invoke_in_full(const MemberTable& table, IDispatch* self, DISPID id, REFIID iid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept;

struct Member {
  const wchar_t* name;
  DISPID id;
  WORD kind;  // DISPATCH_METHOD, _PROPERTYGET, _PROPERTYPUT or _PROPERTYPUTREF
  Thunk thunk;
  unsigned char params;    // parameters a caller passes (the result is not one)
  unsigned char required;  // leading parameters that may not be omitted
  LONG default_value;
  const wchar_t* param_names[kMaxParams];
};

/// A class's members, with the indexes GetIDsOfNames and Invoke find them by:
///  - by name: `lookup`, the class's NameIndex (frame/name_index.h), compiled from its rows
///    (frame::table below makes every table with one);
///  - by DISPID: for each DISPID below kDirectIds, its row of each kind (the last, if several).
///    Where a DISPID of the table lies outside that range (`ids_direct` false), Invoke scans.
/// Its Invoke is the one frame::table compiles from its rows, or the full path for a table made
/// otherwise.
/// Row numbers are stored plus one, 0 meaning none, so a table indexes at most 255 rows.
struct MemberTable {
  using Lookup = const Member* (*)(const wchar_t* name) noexcept;
  static constexpr DISPID kDirectIds = 32;
  static constexpr std::size_t kMaxIndexed = 255;

  const IID* iid;
  const Member* members;
  std::size_t count;
  Lookup lookup;
  std::uint32_t name_multiplier = 0;  // the index's, for a test to find the slot of a name
  bool ids_direct = false;
  unsigned char by_id[kDirectIds][4] = {};  // method, get, put, putref
  Invoker invoke;

  constexpr MemberTable(const IID* interface_id, const Member* rows, std::size_t n, Lookup by_name,
                        std::uint32_t multiplier, Invoker compiled = &invoke_in_full) noexcept
      : iid(interface_id), members(rows), count(n), lookup(by_name), name_multiplier(multiplier), invoke(compiled) {
    if (n > kMaxIndexed) return;
    index_ids();
  }

 private:
  static constexpr int kind_index(WORD kind) noexcept {
    switch (kind) {
      case DISPATCH_METHOD: return 0;
      case DISPATCH_PROPERTYGET: return 1;
      case DISPATCH_PROPERTYPUT: return 2;
      case DISPATCH_PROPERTYPUTREF: return 3;
      default: return -1;
    }
  }

  constexpr void index_ids() noexcept {
    for (std::size_t i = 0; i < count; ++i) {
      if (members[i].id < 0 || members[i].id >= kDirectIds) return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const int k = kind_index(members[i].kind);
      if (k >= 0) by_id[members[i].id][k] = static_cast<unsigned char>(i + 1);
    }
    ids_direct = true;
  }
};

namespace detail {
// The Invoke compiled from the rows `Rows` (below, with the calls it makes itself).
template <const auto& Rows>
TARVENIX_ANY_ALIGNMENT TARVENIX_ALWAYS_INLINE inline HRESULT invoke_rows(const MemberTable& table, IDispatch* self,
                                                                         DISPID id, REFIID iid, WORD flags,
                                                                         DISPPARAMS* params, VARIANT* result,
                                                                         EXCEPINFO* excep, UINT* arg_err) noexcept;
}  // namespace detail

/// A class's table of the rows `Rows` (a constexpr array made by rows() below), with the name index
/// and the Invoke compiled from them.
template <const auto& Rows>
constexpr MemberTable table(const IID* iid) noexcept {
  using Index = NameIndex<Rows>;
  constexpr std::uint32_t multiplier = Index::kPlan.indexed ? Index::kPlan.multiplier : 0;
  return MemberTable{iid, Rows.data(), Rows.size(), &Index::find, multiplier, &detail::invoke_rows<Rows>};
}

/// The whole of GetIDsOfNames, every answer of it. It takes the arguments of GetIDsOfNames, the
/// table in place of the object, so that a class's GetIDsOfNames hands the call on with a jump.
HRESULT STDMETHODCALLTYPE ids_of_names_in_full(const MemberTable* table, REFIID iid, LPOLESTR* names, UINT count, LCID,
                                               DISPID* ids) noexcept;

/// GetIDsOfNames. What script engines ask before every call, one member name found in the index,
/// is answered here, inlined into each class's GetIDsOfNames; everything else in full.
TARVENIX_ANY_ALIGNMENT inline HRESULT ids_of_names(const MemberTable& table, REFIID iid, LPOLESTR* names, UINT count,
                                                   LCID lcid, DISPID* ids) noexcept {
  if (count == 1 && names && ids && names[0] && null_guid(iid)) {
    if (const Member* m = table.lookup(names[0])) {
      ids[0] = m->id;
      return S_OK;
    }
  }
  return ids_of_names_in_full(&table, iid, names, count, lcid, ids);
}
/// The answer for a failure of the operation itself: DISP_E_EXCEPTION with `excep` filled from the
/// error info, or without an EXCEPINFO `hr`, the error info left on the thread.
HRESULT operation_failed(EXCEPINFO* excep, HRESULT hr) noexcept;
/// Runs a row's thunk on arguments already bound in `c`, with the answers of every Invoke: the
/// result emptied first, a refused argument or success as the thunk says, any other failure by
/// operation_failed. Inlined, so a thunk known when the caller is compiled is called directly.
TARVENIX_ALWAYS_INLINE inline HRESULT run(Thunk thunk, IDispatch* self, Call& c, EXCEPINFO* excep) noexcept {
  if (c.result) V_VT(c.result) = VT_EMPTY;  // what VariantInit writes
  const HRESULT hr = thunk(self, c);
  if (SUCCEEDED(hr) || c.bad_argument) return hr;
  return operation_failed(excep, hr);
}

/// IDispatch::Invoke: the table's own (for a class's table, compiled from its rows).
TARVENIX_ANY_ALIGNMENT inline HRESULT invoke(const MemberTable& table, IDispatch* self, DISPID id, REFIID iid,
                                             WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                             UINT* arg_err) noexcept {
  return table.invoke(table, self, id, iid, flags, params, result, excep, arg_err);
}
/// The type info of interface `iid` from the module's type library.
HRESULT type_info(REFIID iid, UINT index, ITypeInfo** out) noexcept;

namespace detail {

template <class C, class... A>
C* class_of(HRESULT (STDMETHODCALLTYPE C::*)(A...));
template <class C, class... A>
std::tuple<A...>* params_of(HRESULT (STDMETHODCALLTYPE C::*)(A...));

template <auto M>
using ClassOf = std::remove_pointer_t<decltype(class_of(M))>;
template <auto M>
using ParamsOf = std::remove_pointer_t<decltype(params_of(M))>;

// In<T>: a parameter of type T read from the caller's argument. Out: written back after the call.
template <class T, bool Out = false>
struct In;

template <>
struct In<LONG> {
  LONG value = 0;
  HRESULT bind(Call& c, unsigned i) noexcept {
    VARIANT *v, *holder;
    HRESULT hr = conv::resolve(c.slot[i], &v, &holder);
    if (SUCCEEDED(hr)) hr = conv::to_long(v, &value);
    return FAILED(hr) ? c.arg_error(i, hr) : S_OK;
  }
  LONG get() noexcept { return value; }
  HRESULT finish(Call&, unsigned) noexcept { return S_OK; }
};

template <bool Out>
struct In<LONG*, Out> {
  LONG value = 0;
  LONG* ptr = &value;
  VARIANT* holder = nullptr;
  HRESULT bind(Call& c, unsigned i) noexcept {
    if (!c.slot[i]) {
      value = c.default_value;
      return S_OK;
    }
    VARIANT* v;
    HRESULT hr = conv::resolve(c.slot[i], &v, &holder);
    if (SUCCEEDED(hr)) {
      if (V_VT(v) == (VT_BYREF | VT_I4)) {
        ptr = V_I4REF(v);
        holder = nullptr;
        return S_OK;
      }
      // Written, never read: whatever the variable held goes, into storage that can take a number.
      if constexpr (Out) {
        return holder && !conv::can_write_back_long(holder) ? c.arg_error(i, DISP_E_TYPEMISMATCH) : S_OK;
      }
      hr = conv::to_long(v, &value);
    }
    return FAILED(hr) ? c.arg_error(i, hr) : S_OK;
  }
  LONG* get() noexcept { return ptr; }
  HRESULT finish(Call& c, unsigned i) noexcept {
    if (!Out || !holder) return S_OK;
    const HRESULT hr = conv::write_back_long(holder, value);
    return FAILED(hr) ? c.arg_error(i, hr) : S_OK;
  }
};

template <>
struct In<float> {
  float value = 0;
  HRESULT bind(Call& c, unsigned i) noexcept {
    VARIANT *v, *holder;
    HRESULT hr = conv::resolve(c.slot[i], &v, &holder);
    if (SUCCEEDED(hr)) hr = conv::to_float(v, &value);
    return FAILED(hr) ? c.arg_error(i, hr) : S_OK;
  }
  float get() noexcept { return value; }
  HRESULT finish(Call&, unsigned) noexcept { return S_OK; }
};

template <>
struct In<float*> {
  float value = 0;
  float* ptr = &value;
  HRESULT bind(Call& c, unsigned i) noexcept {
    VARIANT *v, *holder;
    HRESULT hr = conv::resolve(c.slot[i], &v, &holder);
    if (SUCCEEDED(hr)) {
      if (V_VT(v) == (VT_BYREF | VT_R4)) {
        ptr = V_R4REF(v);
        return S_OK;
      }
      hr = conv::to_float(v, &value);
    }
    return FAILED(hr) ? c.arg_error(i, hr) : S_OK;
  }
  float* get() noexcept { return ptr; }
  HRESULT finish(Call&, unsigned) noexcept { return S_OK; }
};

struct StringArg {
  BSTR value = nullptr;
  Bstr owned;  // a converted argument
  HRESULT bind_value(Call& c, unsigned i) noexcept {
    VARIANT *v, *holder;
    HRESULT hr = conv::resolve(c.slot[i], &v, &holder);
    if (SUCCEEDED(hr)) hr = conv::to_bstr(v, &value, owned.put());
    return FAILED(hr) ? c.arg_error(i, hr) : S_OK;
  }
};

template <>
struct In<BSTR> : StringArg {
  HRESULT bind(Call& c, unsigned i) noexcept { return bind_value(c, i); }
  BSTR get() noexcept { return value; }
  HRESULT finish(Call&, unsigned) noexcept { return S_OK; }
};

template <>
struct In<BSTR*> : StringArg {
  BSTR* ptr = &value;
  HRESULT bind(Call& c, unsigned i) noexcept {
    VARIANT *v, *holder;
    HRESULT hr = conv::resolve(c.slot[i], &v, &holder);
    if (SUCCEEDED(hr) && V_VT(v) == (VT_BYREF | VT_BSTR)) {
      ptr = V_BSTRREF(v);
      return S_OK;
    }
    return FAILED(hr) ? c.arg_error(i, hr) : bind_value(c, i);
  }
  BSTR* get() noexcept { return ptr; }
  HRESULT finish(Call&, unsigned) noexcept { return S_OK; }
};

// Object parameters: IDispatch* (any automation object) or a typed interface pointer.
template <class I>
struct ObjectArg {
  I* value = nullptr;
  ComPtr<IUnknown> owned;  // the count a QueryInterface took
  HRESULT bind_value(Call& c, unsigned i, VARIANT* v) noexcept {
    IUnknown* p;
    const HRESULT hr = conv::to_object(v, __uuidof(I), &p, owned.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return c.arg_error(i, hr);
    value = static_cast<I*>(p);
    return S_OK;
  }
};

template <class I>
  requires std::is_base_of_v<IDispatch, I>
struct In<I*> : ObjectArg<I> {
  HRESULT bind(Call& c, unsigned i) noexcept {
    VARIANT *v, *holder;
    const HRESULT hr = conv::resolve(c.slot[i], &v, &holder);
    return FAILED(hr) ? c.arg_error(i, hr) : this->bind_value(c, i, v);
  }
  I* get() noexcept { return this->value; }
  HRESULT finish(Call&, unsigned) noexcept { return S_OK; }
};

template <class I>
  requires std::is_base_of_v<IDispatch, I>
struct In<I**> : ObjectArg<I> {
  I** ptr = &this->value;
  HRESULT bind(Call& c, unsigned i) noexcept {
    VARIANT *v, *holder;
    const HRESULT hr = conv::resolve(c.slot[i], &v, &holder);
    if (FAILED(hr)) return c.arg_error(i, hr);
    if constexpr (std::is_same_v<I, IDispatch>) {
      if (V_VT(v) == (VT_BYREF | VT_DISPATCH)) {
        ptr = V_DISPATCHREF(v);
        return S_OK;
      }
    }
    return this->bind_value(c, i, v);
  }
  I** get() noexcept { return ptr; }
  HRESULT finish(Call&, unsigned) noexcept { return S_OK; }
};

// Ret<T>: the result slot, stored into pVarResult after a successful call.
template <class T>
struct Ret;

template <>
struct Ret<LONG*> {
  LONG value = 0;
  LONG* get() noexcept { return &value; }
  void store(VARIANT* r) noexcept {
    V_VT(r) = VT_I4;
    V_I4(r) = value;
  }
};

template <>
struct Ret<float*> {
  float value = 0;
  float* get() noexcept { return &value; }
  void store(VARIANT* r) noexcept {
    V_VT(r) = VT_R4;
    V_R4(r) = value;
  }
};

template <>
struct Ret<VARIANT_BOOL*> {
  VARIANT_BOOL value = VARIANT_FALSE;
  VARIANT_BOOL* get() noexcept { return &value; }
  void store(VARIANT* r) noexcept {
    V_VT(r) = VT_BOOL;
    V_BOOL(r) = value;
  }
};

template <>
struct Ret<BSTR*> {
  Bstr value;
  BSTR* get() noexcept { return value.address(); }
  void store(VARIANT* r) noexcept {
    V_VT(r) = VT_BSTR;
    V_BSTR(r) = value.release();
  }
};

template <class I>
struct Ret<I**> {
  ComPtr<I> value;
  I** get() noexcept { return value.GetAddressOf(); }
  void store(VARIANT* r) noexcept {
    V_VT(r) = VT_DISPATCH;
    V_DISPATCH(r) = value.Detach();
  }
};

// Whether the compiler converts a pointer to member function into the function it names (GCC's
// bound member function extension): what calls a slot without the vtable.
#if defined(__GNUC__) && !defined(__clang__)
inline constexpr bool kDirectSlots = true;
// GCC reports the conversion in `call` below at the place where a class's table names the slot
// (frame::slot), so the warning is turned off for the rest of every file that includes this
// header, not around `call` alone.
#pragma GCC diagnostic ignored "-Wpmf-conversions"
#else
inline constexpr bool kDirectSlots = false;
#endif

template <auto M, bool HasResult, unsigned OutMask, class... A, std::size_t... I>
HRESULT call(IDispatch* self, Call& c, std::tuple<A...>*, std::index_sequence<I...>) noexcept {
  using C = ClassOf<M>;
  constexpr std::size_t n = sizeof...(A);
  constexpr std::size_t last = n - 1;
  using Tuple = std::tuple<std::conditional_t<HasResult && I == last, Ret<A>, In<A, ((OutMask >> I) & 1u) != 0>>...>;
  Tuple args;
  HRESULT hr = S_OK;
  auto bind = [&](auto& arg, unsigned i) noexcept {
    if constexpr (requires { arg.bind(c, i); }) {
      if (SUCCEEDED(hr)) hr = arg.bind(c, i);
    }
  };
  (bind(std::get<I>(args), static_cast<unsigned>(I)), ...);
  if (FAILED(hr)) return hr;
  C* object = static_cast<C*>(self);
  if constexpr (kDirectSlots && std::is_final_v<C>) {
    // A slot that a final class declares is the one its objects run: called directly, not
    // through the vtable, so that a small one is inlined. (M itself must be converted: a copy of
    // it would convert to its vtable offset.)
    using Direct = HRESULT(STDMETHODCALLTYPE*)(C*, A...);
    hr = reinterpret_cast<Direct>(M)(object, std::get<I>(args).get()...);
  } else {
    hr = (object->*M)(std::get<I>(args).get()...);
  }
  if (FAILED(hr)) return hr;
  auto finish = [&](auto& arg, unsigned i) noexcept {
    if constexpr (requires { arg.finish(c, i); }) {
      if (SUCCEEDED(hr)) hr = arg.finish(c, i);
    } else if (c.result && SUCCEEDED(hr)) {  // a failed write-back hands back no result
      arg.store(c.result);
    }
  };
  (finish(std::get<I>(args), static_cast<unsigned>(I)), ...);
  return hr;
}

template <auto M, bool HasResult, unsigned OutMask>
HRESULT thunk(IDispatch* self, Call& c) noexcept {
  using P = ParamsOf<M>;
  return call<M, HasResult, OutMask>(self, c, static_cast<P*>(nullptr),
                                     std::make_index_sequence<std::tuple_size_v<P>>{});
}

}  // namespace detail

// Table rows ------------------------------------------------------------------------------------
//
// A class's rows come from the members its interface declares (the description generated from the
// IDL: `members`, each with its name, DISPID, kind, parameters, required count, default and result,
// `Slots`, the C++ parameters of each member's slot, and `Interface`) and from the slots the class
// lists, one per member in the IDL's order:
//
//   constexpr auto kMembers = frame::rows<idl::Stack>(frame::slot<&Stack::get_Count>,
//                                                     frame::slot<&Stack::put_Count>, ...);
//
// Each slot is held against its member at compile time: the interface it serves, its parameters
// (so its arity and whether it takes a result), and what the kind of member asks of them.

/// The C++ method serving one declared member. `OutMask` marks the [in, out] by-reference
/// parameters the operation writes back into the caller's variable (bit i for parameter i), which
/// the IDL does not tell apart from those it only reads.
template <auto M, unsigned OutMask = 0>
struct Slot {};
template <auto M, unsigned OutMask = 0>
inline constexpr Slot<M, OutMask> slot{};

namespace detail {

// The parameters, bit i for parameter i, that are longs taken by reference: the only ones the
// thunks give a default when omitted, and the only ones they write back.
template <class... A>
constexpr unsigned long_refs(std::tuple<A...>*) noexcept {
  unsigned mask = 0, bit = 1;
  ((mask |= std::is_same_v<A, LONG*> ? bit : 0u, bit <<= 1), ...);
  return mask;
}

// The [in, out] parameters taken by reference (those a slot may be told to write back), and the
// optional ones, of a declared member.
template <class D>
constexpr unsigned in_out_refs(const D& d) noexcept {
  unsigned mask = 0;
  for (unsigned i = 0; i < d.count; ++i) mask |= d.params[i].by_ref && d.params[i].out ? 1u << i : 0u;
  return mask;
}
template <class D>
constexpr unsigned optional_params(const D& d) noexcept {
  unsigned mask = 0;
  for (unsigned i = 0; i < d.count; ++i) mask |= d.params[i].optional ? 1u << i : 0u;
  return mask;
}

template <class Declared, std::size_t I, auto M, unsigned OutMask>
constexpr Member row(Slot<M, OutMask>) noexcept {
  constexpr const auto& d = Declared::members[I];
  constexpr bool has_result = d.result != VT_EMPTY;
  constexpr unsigned in_out = in_out_refs(d);
  constexpr unsigned optional = optional_params(d);
  constexpr unsigned longs = long_refs(static_cast<ParamsOf<M>*>(nullptr));
  static_assert(std::is_base_of_v<typename Declared::Interface, ClassOf<M>>,
                "the slot is a method of a class that does not serve the declared interface");
  static_assert(std::is_same_v<ParamsOf<M>, std::tuple_element_t<I, typename Declared::Slots>>,
                "the slot's parameters are not those the IDL declares for the member in its place: the slots "
                "stand in the IDL's order of the members");
  static_assert(d.count <= kMaxParams, "too many parameters for the thunks");
  static_assert(d.kind != DISPATCH_PROPERTYGET || (d.count == 0 && has_result), "a property get has only its result");
  static_assert(d.kind != DISPATCH_PROPERTYPUT || (d.count == 1 && !has_result), "a property put takes the new value");
  static_assert(d.kind != DISPATCH_PROPERTYPUTREF || (d.count == 1 && !has_result),
                "a property putref takes the new reference");
  static_assert((OutMask & ~in_out) == 0, "only an [in, out] parameter taken by reference can be written back");
  static_assert((OutMask & ~longs) == 0, "only a long taken by reference can be written back");
  static_assert((optional & ~longs) == 0,
                "an omitted parameter gets its default only where it is a long taken by reference");
  Member m{d.name, d.id, d.kind, &thunk<M, has_result, OutMask>, d.count, d.required, d.default_value, {}};
  // A property put takes its one value by position: only a method's parameters have names.
  if (d.kind == DISPATCH_METHOD) {
    for (unsigned i = 0; i < d.count; ++i) m.param_names[i] = d.params[i].name;
  }
  return m;
}

// The calls without arguments that a class's compiled Invoke makes of row `i` itself: those whose
// flags hold one of `takes`, unless they also hold one of `yields` (a
// DISPATCH_METHOD|DISPATCH_PROPERTYGET call of a DISPID with a property get reads the property).
// None for a put, a row with a parameter that may not be omitted, or a row that another of its
// kind and DISPID follows (the last of them answers). Every other call goes the full path.
struct NoArgumentCalls {
  WORD takes;
  WORD yields;
};
template <class Rows>
constexpr NoArgumentCalls no_argument_calls(const Rows& rows, std::size_t i) noexcept {
  const Member& d = rows[i];
  if (d.required || (d.kind != DISPATCH_METHOD && d.kind != DISPATCH_PROPERTYGET)) return {0, 0};
  WORD yields = 0;
  for (std::size_t j = 0; j < std::size(rows); ++j) {
    if (rows[j].id != d.id) continue;
    if (j > i && rows[j].kind == d.kind) return {0, 0};
    if (d.kind == DISPATCH_METHOD && rows[j].kind == DISPATCH_PROPERTYGET) yields = DISPATCH_PROPERTYGET;
  }
  return {d.kind, yields};
}

// A call without arguments of row I, as the full path makes it once it has found the row: out of
// line, so that a class's Invoke stays a test of the DISPID and a jump, and with the row's thunk a
// constant, called directly, so that it is inlined here (with the slot, where that is small).
template <const auto& Rows, std::size_t I>
TARVENIX_NOINLINE HRESULT call_row(IDispatch* self, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                   UINT* arg_err) noexcept {
  constexpr const Member& row = Rows[I];
  Call c{params, result, arg_err, row.default_value, {}, {}, false};
  return run(row.thunk, self, c, excep);
}

// Makes the call when row I answers it (see no_argument_calls).
template <const auto& Rows, std::size_t I>
inline bool invoke_row(IDispatch* self, DISPID id, WORD flags, [[maybe_unused]] DISPPARAMS* params,
                       [[maybe_unused]] VARIANT* result, [[maybe_unused]] EXCEPINFO* excep,
                       [[maybe_unused]] UINT* arg_err, [[maybe_unused]] HRESULT& hr) noexcept {
  constexpr NoArgumentCalls calls = no_argument_calls(Rows, I);
  if constexpr (!calls.takes) {
    return false;
  } else {
    if (id != Rows[I].id || !(flags & calls.takes) || (flags & calls.yields)) return false;
    hr = call_row<Rows, I>(self, params, result, excep, arg_err);
    return true;
  }
}

// The Invoke of a class with the rows `Rows`, inlined into the class's own (Object::Invoke,
// through its table). A property read or a call without arguments of a member that needs none
// (the commonest statement of a script) is a test of the DISPID against the rows that answer one,
// which GCC compiles to a few comparisons or a jump table, and a jump to the row's call; every
// other call goes the full path.
template <const auto& Rows>
TARVENIX_ANY_ALIGNMENT TARVENIX_ALWAYS_INLINE inline HRESULT invoke_rows(const MemberTable& table, IDispatch* self,
                                                                         DISPID id, REFIID iid, WORD flags,
                                                                         DISPPARAMS* params, VARIANT* result,
                                                                         EXCEPINFO* excep, UINT* arg_err) noexcept {
  if (params && !params->cArgs && !params->cNamedArgs && !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) &&
      null_guid(iid)) {
    HRESULT hr = S_OK;
    const bool made = [&]<std::size_t... I>(std::index_sequence<I...>) noexcept {
      return (invoke_row<Rows, I>(self, id, flags, params, result, excep, arg_err, hr) || ...);
    }
    (std::make_index_sequence<std::size(Rows)>{});
    if (made) return hr;
  }
  return invoke_in_full(table, self, id, iid, flags, params, result, excep, arg_err);
}

}  // namespace detail

/// The rows of a class's table: the members `Declared` describes, served by `slots`, one slot per
/// member in the order of the IDL. frame::table compiles the name index and the Invoke from them.
template <class Declared, class... S>
constexpr std::array<Member, sizeof...(S)> rows(S... slots) noexcept {
  static_assert(sizeof...(S) == std::size(Declared::members), "one slot for each member the IDL declares");
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Member, sizeof...(S)>{detail::row<Declared, I>(slots)...};
  }
  (std::index_sequence_for<S...>{});
}

}  // namespace frame

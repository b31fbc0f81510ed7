// Late binding against its baseline: the library's own IDispatch::Invoke and GetIDsOfNames on a
// member, and oleaut32's ITypeInfo::Invoke and ITypeInfo::GetIDsOfNames on the same member of the
// same object, described by the same type library. Any dual interface of the library fits.
#pragma once

#include <functional>
#include <string>

#include "bench/harness.h"

namespace bench {

/// The vtable (TKIND_INTERFACE) half of a dual interface's type info: what ITypeInfo::Invoke needs
/// to call the slots itself. The dispatch half would hand the call back to the object's Invoke.
ComPtr<ITypeInfo> vtable_type_info(IDispatch* object);

struct InvokeCase {
  std::string figure;
  std::string target;
  IDispatch* object;  // the library object, called through IDispatch::Invoke
  void* instance;     // the same object's dual interface, as ITypeInfo::Invoke takes it
  ITypeInfo* info;    // from vtable_type_info(object)
  DISPID id;
  WORD flags;
  DISPPARAMS* params;
  bool wants_result;
  int batch = 1000;      // calls between two resets
  int batches = 200;     // per timed run of the library's Invoke
  int slow_batches = 20; // per timed run of ITypeInfo::Invoke
  /// Between batches, not timed: puts the object back where a batch starts (may be empty).
  std::function<void()> reset;
  /// After one call through each path, before any timing: ends the process unless the call had
  /// its effect. `result` is the call's result (VT_EMPTY without one).
  std::function<void(const char* path, const VARIANT& result)> verify;
};

/// Prints the row of one Invoke figure: time per call, measured over baseline.
void compare_invoke(const InvokeCase& c);

/// Prints the row of a GetIDsOfNames figure on `name`, after checking both paths find the same id.
void compare_ids_of_names(const std::string& figure, const std::string& target, IDispatch* object,
                          ITypeInfo* info, const wchar_t* name);

}  // namespace bench

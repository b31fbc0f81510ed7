// Late binding against its baseline, in the shape a script engine calls: the name looked up with
// GetIDsOfNames, then Invoke, on every call, each argument a VT_BYREF|VT_VARIANT pointing at the
// variant that holds the value (a script variable). The library's own IDispatch against oleaut32's
// ITypeInfo::GetIDsOfNames + ITypeInfo::Invoke on the same member of the same object, described
// by the library's own type library. Any dual interface of the library fits.
#pragma once

#include <functional>
#include <string>

#include "bench/harness.h"

namespace bench {

/// The vtable (TKIND_INTERFACE) half of a dual interface's type info: what ITypeInfo::Invoke needs
/// to call the slots itself. The dispatch half would hand the call back to the object's Invoke.
ComPtr<ITypeInfo> vtable_type_info(IDispatch* object);

struct ScriptCall {
  std::string figure;
  std::string target;
  IDispatch* object;  // the library object, called through its IDispatch
  void* instance;     // the same object's dual interface, as ITypeInfo::Invoke takes it
  ITypeInfo* info;    // from vtable_type_info(object)
  const wchar_t* name;
  WORD flags;
  DISPPARAMS* params;  // as the engine passes them
  /// What ITypeInfo::Invoke is given instead when it refuses `params` (null: it takes `params`).
  /// The row then names the difference.
  DISPPARAMS* type_info_params = nullptr;
  std::string type_info_note;
  bool wants_result;
  int batch = 1000;       // calls between two resets
  int batches = 100;      // per round of the library's path
  int slow_batches = 10;  // per round of the type-info path
  /// Between batches, not timed: puts the object back where a batch starts (may be empty).
  std::function<void()> reset;
  /// After one call through each path, before any timing: ends the process unless the call had
  /// its effect. `result` is the call's result (VT_EMPTY without one).
  std::function<void(const char* path, const VARIANT& result)> verify;
};

/// Prints the rows of one script-shaped call: time per call, the library's over the type info's, and
/// over an object's that answers every call with a constant (the floor).
/// Returns the spread of the library's time per call.
Spread compare_script_call(const ScriptCall& c);

/// Prints the rows of GetIDsOfNames alone on `name`, after checking both paths find the same id:
/// against the type info, and against an object that answers with a constant (the floor).
void compare_ids_of_names(const std::string& figure, const std::string& target, IDispatch* object, ITypeInfo* info,
                          const wchar_t* name);

}  // namespace bench

// Test support: a COM apartment for every test process, a counting element, creation of library
// objects through the registry, and late-bound calls.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "toolkit/bstr.h"
#include "toolkit/com_ptr.h"
#include "toolkit/stub_dispatch.h"
#include "toolkit/variant.h"
#include "Tarvenix.h"

namespace test {

using toolkit::Bstr;
using toolkit::ComPtr;

/// A stub element: counts its references, records when its last count is released and may run a
/// callback at that moment (a client whose element calls back into the container that is letting
/// go of it). Every element counts as live until then.
class Element final : public toolkit::StubDispatch<> {
 public:
  static ComPtr<Element> make(int id, std::function<void()> last_release = {});
  static long live() noexcept;
  /// Ids of elements destroyed since the last reset, in order of destruction.
  static std::vector<int>& destroyed() noexcept;

  int id() const noexcept { return id_; }
  LONG refs() const noexcept { return refs_; }

  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;

 private:
  Element(int id, std::function<void()> last_release) noexcept : id_(id), last_release_(std::move(last_release)) {}
  int id_;
  std::function<void()> last_release_;
  volatile LONG refs_ = 1;
};

/// Every library test: afterwards no library object and no element may be alive.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

/// What a process holds, for tests that something comes back: free TLS indexes, open handles, bytes
/// in use on the process's heaps, committed private memory.
size_t free_tls_slots();
size_t handle_count();
size_t heap_bytes();
size_t private_bytes();

/// DllCanUnloadNow of the loaded Tarvenix.dll.
HRESULT can_unload_now();
std::wstring dll_path();

/// A new object of `clsid`: through the registry, or in the checked build (TARVENIX_LINKED)
/// through the linked-in DllGetClassObject.
HRESULT create_object(REFCLSID clsid, REFIID iid, void** out);

template <class I>
ComPtr<I> create(REFCLSID clsid) {
  ComPtr<I> p;
  EXPECT_EQ(create_object(clsid, __uuidof(I), reinterpret_cast<void**>(p.GetAddressOf())), S_OK);
  return p;
}

/// An owned VARIANT with the values tests pass.
struct Var : toolkit::Variant {
  static Var i4(LONG v);
  static Var r8(double v);
  static Var str(const wchar_t* s);
  static Var obj(IDispatch* p);
  static Var ref(VARIANT* target);  // VT_BYREF|VT_VARIANT, as a script variable is passed
  static Var missing();             // VT_ERROR / DISP_E_PARAMNOTFOUND
  static Var null();
};

struct CallResult {
  HRESULT hr = S_OK;
  Var value;
  EXCEPINFO excep{};
  UINT arg_err = ~0u;
  ~CallResult();
};

/// IDispatch::Invoke by name. `args` in source order; `named` names the trailing args.
void call(CallResult& r, IDispatch* target, const wchar_t* name, WORD flags, std::initializer_list<VARIANT*> args = {},
          std::initializer_list<const wchar_t*> named = {});

DISPID dispid(IDispatch* target, const wchar_t* name);

/// The description the module gives `hr` (its own table, frame/errors.h): what the checks below
/// expect, read from the module's code rather than copied from it.
std::wstring module_description(HRESULT hr);

/// Whether the thread's error info (taken by the check) is what a member that failed with `hr`
/// raises: source "Tarvenix", the module's description of `hr`, no help file or help context,
/// and, where `iid` is given, the interface the client called.
::testing::AssertionResult raised(HRESULT hr, const IID* iid = nullptr);

/// Whether `e` is what Invoke fills for a member of the library that failed with error code
/// `scode`: that scode, wCode 0, source "Tarvenix", the module's description of it, no help file
/// or help context, nothing deferred.
::testing::AssertionResult library_exception(const EXCEPINFO& e, HRESULT scode);

}  // namespace test

// The run-time's errors. Every failure a client can cause leaves through raise(): it sets the
// thread's error info (source "Tarvenix", the interface, a description) and returns the HRESULT.
//
// Where error info is set, and where not:
//  - once, at the boundary, by the member the client called, for a failure that member reports;
//    code below the boundary returns bare HRESULTs;
//  - never by Release or by a teardown behind it: a client's Release that destroys an object, and
//    every destruction of an object with a terminate hook, runs under an ErrorInfoGuard, so the
//    thread's error info is as the caller left it;
//  - never for a dispatch error that Invoke or GetIDsOfNames returns directly;
//  - a call out to a client object starts from cleared error info (call_out()), so what is on the
//    thread after it fails is the callee's own, and pass_on() forwards exactly that.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <cstring>

#include "frame/compiler.h"
#include "frame/holders.h"

namespace frame {

/// GUID equality that makes no assumption about alignment.
TARVENIX_ANY_ALIGNMENT inline bool same_guid(const GUID& a, const GUID& b) noexcept {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

/// Whether `g` is GUID_NULL (IID_NULL), by one test of its bits.
TARVENIX_ANY_ALIGNMENT inline bool null_guid(const GUID& g) noexcept {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&g);
  std::uint32_t a, b, c, d;
  std::memcpy(&a, p, 4);
  std::memcpy(&b, p + 4, 4);
  std::memcpy(&c, p + 8, 4);
  std::memcpy(&d, p + 12, 4);
  return (a | b | c | d) == 0;
}

/// A null reference used as an object (VBScript error 91).
inline constexpr HRESULT kObjectNotSet = static_cast<HRESULT>(0x800A005B);
/// A position the collection does not hold (VBScript error 9).
inline constexpr HRESULT kSubscriptOutOfRange = static_cast<HRESULT>(0x800A0009);
/// Out of memory in the code script engines turn into error 7 (CTL_E_OUTOFMEMORY). Members return
/// E_OUTOFMEMORY; only the EXCEPINFO that Invoke fills carries this one (exception_code()).
inline constexpr HRESULT kScriptOutOfMemory = static_cast<HRESULT>(0x800A0007);

/// The description the run-time gives `hr`; a generic text for codes it does not know.
const wchar_t* describe(HRESULT hr) noexcept;

/// The scode Invoke reports in EXCEPINFO for a member that failed with `hr`: E_OUTOFMEMORY, from
/// the library or from a client object, becomes kScriptOutOfMemory, so that a script sees error 7
/// as it sees 91 and 9; every other code is reported as it is.
HRESULT exception_code(HRESULT hr) noexcept;

/// Sets error info for `hr` on interface `iid` and returns `hr`.
HRESULT raise(HRESULT hr, REFIID iid) noexcept;

/// Returns `hr` unchanged, setting error info only when the callee left none (a failure from a
/// client object passes through with the callee's own info). Only after call_out().
HRESULT pass_on(HRESULT hr, REFIID iid) noexcept;

/// Clears the thread's error info before a call into an object the library did not make.
void call_out() noexcept;

/// Keeps the thread's error info out of reach for its lifetime and puts it back afterwards, over
/// whatever the code in between set or cleared.
class ErrorInfoGuard {
 public:
  ErrorInfoGuard() noexcept;
  ~ErrorInfoGuard();
  ErrorInfoGuard(const ErrorInfoGuard&) = delete;
  ErrorInfoGuard& operator=(const ErrorInfoGuard&) = delete;

 private:
  ComPtr<IErrorInfo> saved_;
};

}  // namespace frame

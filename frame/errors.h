// The run-time's errors. Every failure a client can cause leaves through raise(): it sets the
// thread's error info (source "Tarvenix", the interface, a description) and returns the HRESULT.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstring>

namespace frame {

/// On a function that receives interface identifiers: callers (wine's marshaller among them) may
/// pass one that sits unaligned in a buffer, which x86 reads fine and the alignment check of the
/// checked build would otherwise trap on.
#if defined(__GNUC__)
#define TARVENIX_ANY_ALIGNMENT __attribute__((no_sanitize("alignment")))
#else
#define TARVENIX_ANY_ALIGNMENT
#endif

/// GUID equality that makes no assumption about alignment.
TARVENIX_ANY_ALIGNMENT inline bool same_guid(const GUID& a, const GUID& b) noexcept {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

/// A null reference used as an object (VBScript error 91).
inline constexpr HRESULT kObjectNotSet = static_cast<HRESULT>(0x800A005B);
/// A position the collection does not hold (VBScript error 9).
inline constexpr HRESULT kSubscriptOutOfRange = static_cast<HRESULT>(0x800A0009);

/// The description the run-time gives `hr`; a generic text for codes it does not know.
const wchar_t* describe(HRESULT hr) noexcept;

/// Sets error info for `hr` on interface `iid` and returns `hr`.
HRESULT raise(HRESULT hr, REFIID iid) noexcept;

/// Returns `hr` unchanged, setting error info only when the callee left none (a failure from a
/// client object passes through with the callee's own info).
HRESULT pass_on(HRESULT hr, REFIID iid) noexcept;

}  // namespace frame

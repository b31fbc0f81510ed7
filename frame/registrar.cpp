#include "frame/registrar.h"

#include <oleauto.h>

#include <cwchar>

#include "frame/com_ptr.h"

namespace frame {
namespace {

constexpr int kGuidChars = 39;

HRESULT from_win32(LSTATUS status) noexcept {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT set_value(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* value) noexcept {
  HKEY key;
  LSTATUS status = RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return from_win32(status);
  const DWORD bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
  RegCloseKey(key);
  return from_win32(status);
}

HRESULT delete_tree(const wchar_t* path) noexcept {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path);
  return status == ERROR_FILE_NOT_FOUND ? S_OK : from_win32(status);
}

// The library's target is the module's: a 64-bit module registers and unregisters a 64-bit
// library (the win64 path key), a 32-bit module a 32-bit one.
constexpr SYSKIND kOwnSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

// The registry view of the module built for the other architecture of this Windows (the 32-bit
// view for a 64-bit module, the 64-bit view for a 32-bit module under 64-bit Windows), or 0 on a
// 32-bit Windows, which has one view only.
REGSAM other_view() noexcept {
#ifdef _WIN64
  return KEY_WOW64_32KEY;
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? KEY_WOW64_64KEY : 0;
#endif
}

bool key_exists(const wchar_t* path, REGSAM view) noexcept {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// TypeLib\{libid}\<major>.<minor>\<lcid>\win32|win64: where a registered library's file is.
void library_key(const Component& c, SYSKIND kind, wchar_t (&out)[96]) noexcept {
  wchar_t libid[kGuidChars];
  StringFromGUID2(*c.libid, libid, kGuidChars);
  std::swprintf(out, 96, L"TypeLib\\%ls\\%x.%x\\%lx\\%ls", libid, c.major_version, c.minor_version,
                static_cast<unsigned long>(c.lcid), kind == SYS_WIN64 ? L"win64" : L"win32");
}

const wchar_t* threading_name(unsigned model) noexcept {
  return model == kApartmentThreaded ? L"Apartment" : L"Both";
}

HRESULT write_class(const Component& c, const ClassEntry& e, const wchar_t* path) noexcept {
  wchar_t clsid[kGuidChars], libid[kGuidChars], key[96];
  StringFromGUID2(*e.clsid, clsid, kGuidChars);
  StringFromGUID2(*c.libid, libid, kGuidChars);
  std::swprintf(key, 96, L"CLSID\\%ls", clsid);
  HRESULT hr = set_value(HKEY_CLASSES_ROOT, key, nullptr, e.name);
  std::swprintf(key, 96, L"CLSID\\%ls\\InprocServer32", clsid);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, key, nullptr, path);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, key, L"ThreadingModel", threading_name(c.threading));
  std::swprintf(key, 96, L"CLSID\\%ls\\ProgID", clsid);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, key, nullptr, e.prog_id);
  std::swprintf(key, 96, L"CLSID\\%ls\\TypeLib", clsid);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, key, nullptr, libid);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, e.prog_id, nullptr, e.name);
  std::swprintf(key, 96, L"%ls\\CLSID", e.prog_id);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, key, nullptr, clsid);
  return hr;
}

}  // namespace

HRESULT write_registration(const Component& c, const wchar_t* module_path) noexcept {
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLibEx(module_path, REGKIND_NONE, lib.GetAddressOf());
  if (FAILED(hr)) return hr;
  hr = RegisterTypeLib(lib.Get(), const_cast<LPOLESTR>(module_path), const_cast<LPOLESTR>(c.help_dir));
  lib.Reset();
  for (unsigned i = 0; SUCCEEDED(hr) && i < c.class_count; ++i) hr = write_class(c, c.classes[i], module_path);
  if (FAILED(hr)) erase_registration(c);
  return hr;
}

HRESULT erase_registration(const Component& c) noexcept {
  const REGSAM other = other_view();
  HRESULT result = S_OK;
  const auto note = [&result](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  };
  for (unsigned i = 0; i < c.class_count; ++i) {
    wchar_t clsid[kGuidChars], key[64];
    StringFromGUID2(*c.classes[i].clsid, clsid, kGuidChars);
    std::swprintf(key, 64, L"CLSID\\%ls", clsid);
    note(delete_tree(key));
    // One ProgID key serves both views: it stays while the other module's class names it.
    if (other == 0 || !key_exists(key, other)) note(delete_tree(c.classes[i].prog_id));
  }
  wchar_t own[96], theirs[96];
  library_key(c, kOwnSysKind, own);
  library_key(c, kOwnSysKind == SYS_WIN64 ? SYS_WIN32 : SYS_WIN64, theirs);
  // Only a registered library is unregistered: asking for an absent one is an error of its own.
  if (key_exists(own, 0)) {
    if (other != 0 && key_exists(theirs, 0)) {
      // The other module's library stays registered: the version key and the interfaces'
      // keys (which either module's registration writes into both views) are its too. Only the
      // path of this module's library goes.
      note(from_win32(RegDeleteKeyW(HKEY_CLASSES_ROOT, own)));
    } else {
      note(UnRegisterTypeLib(*c.libid, c.major_version, c.minor_version, c.lcid, kOwnSysKind));
    }
  }
  return result;
}

}  // namespace frame

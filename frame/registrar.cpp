#include "frame/registrar.h"

#include <oleauto.h>

#include <cwchar>

#include "frame/bstr.h"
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
  HRESULT result = S_OK;
  for (unsigned i = 0; i < c.class_count; ++i) {
    wchar_t clsid[kGuidChars], key[64];
    StringFromGUID2(*c.classes[i].clsid, clsid, kGuidChars);
    std::swprintf(key, 64, L"CLSID\\%ls", clsid);
    HRESULT hr = delete_tree(key);
    if (SUCCEEDED(hr)) hr = delete_tree(c.classes[i].prog_id);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  // Only a registered library is unregistered: asking for an absent one is an error of its own.
  Bstr registered;
  if (SUCCEEDED(QueryPathOfRegTypeLib(*c.libid, c.major_version, c.minor_version, c.lcid, registered.put()))) {
    const HRESULT hr = UnRegisterTypeLib(*c.libid, c.major_version, c.minor_version, c.lcid, SYS_WIN32);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

}  // namespace frame

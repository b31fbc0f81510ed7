#include "frame/registrar.h"

#include <oleauto.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>

#include "frame/holders.h"

namespace frame {
namespace {

constexpr int kGuidChars = 39;

HRESULT from_win32(LSTATUS status) noexcept { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

HRESULT set_value(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* value) noexcept {
  HKEY key;
  LSTATUS status =
      RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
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

HRESULT write_class(const Component& c, const ClassEntry& e, const wchar_t* path) noexcept {
  wchar_t clsid[kGuidChars], libid[kGuidChars], key[96];
  StringFromGUID2(*e.clsid, clsid, kGuidChars);
  StringFromGUID2(*c.libid, libid, kGuidChars);
  std::swprintf(key, 96, L"CLSID\\%ls", clsid);
  HRESULT hr = set_value(HKEY_CLASSES_ROOT, key, nullptr, e.name);
  std::swprintf(key, 96, L"CLSID\\%ls\\InprocServer32", clsid);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, key, nullptr, path);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, key, L"ThreadingModel", L"Apartment");
  std::swprintf(key, 96, L"CLSID\\%ls\\ProgID", clsid);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, key, nullptr, e.prog_id);
  std::swprintf(key, 96, L"CLSID\\%ls\\TypeLib", clsid);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, key, nullptr, libid);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, e.prog_id, nullptr, e.name);
  std::swprintf(key, 96, L"%ls\\CLSID", e.prog_id);
  if (SUCCEEDED(hr)) hr = set_value(HKEY_CLASSES_ROOT, key, nullptr, clsid);
  return hr;
}

// --- Putting the registry back after a registration that failed -------------------------------
//
// Before it writes anything, a registration copies every tree it may write (the class, ProgID,
// interface and library keys) in every registry view it writes; when it fails, each tree is made
// to hold again exactly what it held. Only what differs is touched: a key the registration
// created goes, a value it changed gets its old data back, a value it added goes, and a key
// nothing changed is not even opened for writing (its security and its volatility stay as they
// were). So a failed registration over a working one leaves that one working, and a failed first
// registration leaves nothing behind.

void* allocate(std::size_t bytes) noexcept { return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1); }
void deallocate(void* p) noexcept {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}

wchar_t* copy_string(const wchar_t* s, std::size_t n) noexcept {
  auto* out = static_cast<wchar_t*>(allocate((n + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::wmemcpy(out, s, n);
  out[n] = L'\0';
  return out;
}

// A value of a copied key: its name ("" for the default value), type and data.
struct CopiedValue {
  wchar_t* name;
  DWORD type;
  BYTE* data;
  DWORD size;
};

// A key of a copied tree: its path under HKEY_CLASSES_ROOT and its values.
struct CopiedKey {
  wchar_t* path;
  CopiedValue* values;
  DWORD value_count;
};

const CopiedValue* find_value(const CopiedKey& key, const wchar_t* name) noexcept {
  for (DWORD i = 0; i < key.value_count; ++i) {
    if (_wcsicmp(key.values[i].name, name) == 0) return &key.values[i];
  }
  return nullptr;
}

bool same_value(const CopiedValue& a, const CopiedValue& b) noexcept {
  return a.type == b.type && a.size == b.size && std::memcmp(a.data, b.data, a.size) == 0;
}

// The keys and values of one tree in one registry view, parents before their subkeys; no key
// when the tree's root does not exist.
class TreeCopy {
 public:
  TreeCopy() noexcept = default;
  TreeCopy(const TreeCopy&) = delete;
  TreeCopy& operator=(const TreeCopy&) = delete;
  ~TreeCopy() { clear(); }

  /// Copies the tree under HKCR\`root` in `view` (0: the module's own), breadth first.
  HRESULT take(const wchar_t* root, REGSAM view) noexcept {
    clear();
    view_ = view;
    root_ = copy_string(root, std::wcslen(root));
    if (!root_) return E_OUTOFMEMORY;
    HKEY key;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, root, 0, KEY_READ | view_, &key);
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    if (status != ERROR_SUCCESS) return from_win32(status);
    RegCloseKey(key);
    if (!add_key(root, std::wcslen(root))) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < count_; ++i) {  // count_ grows as subkeys are found
      const HRESULT hr = read_key(i);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  /// Makes the tree hold again what it held when it was copied.
  HRESULT put_back() const noexcept {
    TreeCopy now;
    HRESULT result = now.take(root_, view_);
    const auto note = [&result](HRESULT hr) {
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    };
    for (std::size_t i = 0; i < now.count_; ++i) {
      if (!find(now.keys_[i].path)) note(now.delete_key(now.keys_[i].path));  // its subkeys go with it
    }
    for (std::size_t i = 0; i < count_; ++i) {
      const CopiedKey& was = keys_[i];
      const CopiedKey* is = now.find(was.path);
      if (is && same_values(was, *is)) continue;
      note(restore_key(was, is));
    }
    return result;
  }

 private:
  const CopiedKey* find(const wchar_t* path) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
      if (_wcsicmp(keys_[i].path, path) == 0) return &keys_[i];
    }
    return nullptr;
  }

  static bool same_values(const CopiedKey& a, const CopiedKey& b) noexcept {
    if (a.value_count != b.value_count) return false;
    for (DWORD i = 0; i < a.value_count; ++i) {
      const CopiedValue* other = find_value(b, a.values[i].name);
      if (!other || !same_value(a.values[i], *other)) return false;
    }
    return true;
  }

  HRESULT delete_key(const wchar_t* path) const noexcept {
    HKEY key;
    const LSTATUS status = RegOpenKeyExW(
        HKEY_CLASSES_ROOT, path, 0, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | view_, &key);
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;  // went with its parent
    if (status != ERROR_SUCCESS) return from_win32(status);
    LSTATUS deleted = RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    if (deleted == ERROR_SUCCESS) deleted = RegDeleteKeyExW(HKEY_CLASSES_ROOT, path, view_, 0);
    return deleted == ERROR_FILE_NOT_FOUND ? S_OK : from_win32(deleted);
  }

  // `was`'s values into its key (`now`: what the key holds today, null when it is gone).
  HRESULT restore_key(const CopiedKey& was, const CopiedKey* now) const noexcept {
    HKEY key;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, was.path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | view_, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return from_win32(status);
    for (DWORD i = 0; now && i < now->value_count && status == ERROR_SUCCESS; ++i) {
      if (!find_value(was, now->values[i].name)) status = RegDeleteValueW(key, now->values[i].name);
    }
    for (DWORD i = 0; i < was.value_count && status == ERROR_SUCCESS; ++i) {
      const CopiedValue& v = was.values[i];
      const CopiedValue* current = now ? find_value(*now, v.name) : nullptr;
      if (current && same_value(v, *current)) continue;
      status = RegSetValueExW(key, v.name[0] ? v.name : nullptr, 0, v.type, v.data, v.size);
    }
    RegCloseKey(key);
    return from_win32(status);
  }

  bool add_key(const wchar_t* path, std::size_t length) noexcept {
    if (count_ == capacity_) {
      const std::size_t capacity = capacity_ ? capacity_ * 2 : 16;
      auto* grown = static_cast<CopiedKey*>(allocate(capacity * sizeof(CopiedKey)));
      if (!grown) return false;
      if (count_) std::memcpy(grown, keys_, count_ * sizeof(CopiedKey));
      deallocate(keys_);
      keys_ = grown;
      capacity_ = capacity;
    }
    wchar_t* copy = copy_string(path, length);
    if (!copy) return false;
    keys_[count_++] = {copy, nullptr, 0};
    return true;
  }

  // The values of key `index`, and its subkeys appended as keys still to read.
  HRESULT read_key(std::size_t index) noexcept {
    HKEY key;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, keys_[index].path, 0, KEY_READ | view_, &key);
    if (status != ERROR_SUCCESS) return from_win32(status);
    DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0;
    status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values, &max_name,
                              &max_data, nullptr, nullptr);
    HRESULT hr = from_win32(status);
    // Room for a value name, or for "path\subkey".
    const std::size_t path_length = std::wcslen(keys_[index].path);
    const std::size_t room = (max_name > path_length + 1 + max_subkey ? max_name : path_length + 1 + max_subkey) + 1;
    wchar_t* name = SUCCEEDED(hr) ? static_cast<wchar_t*>(allocate(room * sizeof(wchar_t))) : nullptr;
    if (SUCCEEDED(hr) && !name) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr) && values) {
      keys_[index].values = static_cast<CopiedValue*>(allocate(values * sizeof(CopiedValue)));
      if (!keys_[index].values) hr = E_OUTOFMEMORY;
    }
    for (DWORD i = 0; SUCCEEDED(hr) && i < values; ++i) {
      DWORD name_length = static_cast<DWORD>(room), type = 0, size = max_data;
      BYTE* data = static_cast<BYTE*>(allocate(max_data));
      if (!data) {
        hr = E_OUTOFMEMORY;
        break;
      }
      status = RegEnumValueW(key, i, name, &name_length, nullptr, &type, data, &size);
      wchar_t* kept = status == ERROR_SUCCESS ? copy_string(name, name_length) : nullptr;
      if (status == ERROR_SUCCESS && !kept) status = ERROR_OUTOFMEMORY;
      if (status != ERROR_SUCCESS) {
        deallocate(data);
        hr = from_win32(status);
        break;
      }
      keys_[index].values[keys_[index].value_count++] = {kept, type, data, size};
    }
    if (SUCCEEDED(hr)) {
      std::wmemcpy(name, keys_[index].path, path_length);
      name[path_length] = L'\\';
    }
    for (DWORD i = 0; SUCCEEDED(hr) && i < subkeys; ++i) {
      DWORD length = static_cast<DWORD>(room - path_length - 1);
      status = RegEnumKeyExW(key, i, name + path_length + 1, &length, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) {
        hr = from_win32(status);
      } else if (!add_key(name, path_length + 1 + length)) {
        hr = E_OUTOFMEMORY;
      }
    }
    deallocate(name);
    RegCloseKey(key);
    return hr;
  }

  void clear() noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
      for (DWORD j = 0; j < keys_[i].value_count; ++j) {
        deallocate(keys_[i].values[j].name);
        deallocate(keys_[i].values[j].data);
      }
      deallocate(keys_[i].values);
      deallocate(keys_[i].path);
    }
    deallocate(keys_);
    keys_ = nullptr;
    count_ = capacity_ = 0;
    deallocate(root_);
    root_ = nullptr;
  }

  wchar_t* root_ = nullptr;
  REGSAM view_ = 0;
  CopiedKey* keys_ = nullptr;
  std::size_t count_ = 0, capacity_ = 0;
};

// Every tree a registration of the component may write, in each registry view it writes.
class RegistrationCopy {
 public:
  RegistrationCopy() noexcept = default;
  RegistrationCopy(const RegistrationCopy&) = delete;
  RegistrationCopy& operator=(const RegistrationCopy&) = delete;
  ~RegistrationCopy() {
    for (std::size_t i = 0; i < count_; ++i) trees_[i].~TreeCopy();
    deallocate(trees_);
  }

  HRESULT take(const Component& c) noexcept {
    const REGSAM views[] = {0, other_view()};
    const std::size_t view_count = views[1] ? 2 : 1;
    const std::size_t roots = 1 + 3 * std::size_t{c.class_count};
    trees_ = static_cast<TreeCopy*>(allocate(roots * view_count * sizeof(TreeCopy)));
    if (!trees_) return E_OUTOFMEMORY;
    for (std::size_t v = 0; v < view_count; ++v) {
      wchar_t path[96], id[kGuidChars];
      StringFromGUID2(*c.libid, id, kGuidChars);
      std::swprintf(path, 96, L"TypeLib\\%ls", id);
      HRESULT hr = add(path, views[v]);
      for (unsigned i = 0; SUCCEEDED(hr) && i < c.class_count; ++i) {
        const ClassEntry& e = c.classes[i];
        StringFromGUID2(*e.clsid, id, kGuidChars);
        std::swprintf(path, 96, L"CLSID\\%ls", id);
        hr = add(path, views[v]);
        StringFromGUID2(*e.iid, id, kGuidChars);
        std::swprintf(path, 96, L"Interface\\%ls", id);
        if (SUCCEEDED(hr)) hr = add(path, views[v]);
        if (SUCCEEDED(hr)) hr = add(e.prog_id, views[v]);
      }
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  /// Every tree as it was copied; the first failure, after trying them all.
  HRESULT put_back() const noexcept {
    HRESULT result = S_OK;
    for (std::size_t i = 0; i < count_; ++i) {
      const HRESULT hr = trees_[i].put_back();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }

 private:
  HRESULT add(const wchar_t* root, REGSAM view) noexcept {
    TreeCopy* tree = new (&trees_[count_++]) TreeCopy();
    return tree->take(root, view);
  }

  TreeCopy* trees_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace

HRESULT write_registration(const Component& c, const wchar_t* module_path) noexcept {
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLibEx(module_path, REGKIND_NONE, lib.GetAddressOf());
  if (FAILED(hr)) return hr;
  // What a failure puts back: taken before the first write, or nothing is written.
  RegistrationCopy found;
  hr = found.take(c);
  if (FAILED(hr)) return hr;
  wchar_t no_help_dir[] = L"";  // registered as an empty HELPDIR
  hr = RegisterTypeLib(lib.Get(), const_cast<LPOLESTR>(module_path), no_help_dir);
  lib.Reset();
  for (unsigned i = 0; SUCCEEDED(hr) && i < c.class_count; ++i) hr = write_class(c, c.classes[i], module_path);
  if (FAILED(hr)) found.put_back();  // the failure is what the caller hears of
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

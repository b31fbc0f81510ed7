// Registration round trips through the DLL's own exports. These rewrite the prefix's registry, so
// they run alone and leave the DLL registered as they found it.
#include <windows.h>
#include <oleauto.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support.h"
#include "Tarvenix.h"

namespace test {
namespace {

using Entry = HRESULT(STDAPICALLTYPE*)();

// Registers and unregisters the COM server through the DLL's exported entry points and checks the
// result in HKEY_CLASSES_ROOT. Module loads one copy of the DLL and holds its two entry points
// until it goes out of scope, so a test can have the built DLL and a copy from another folder
// loaded together. The helpers read single values, check a complete registration or take a sorted
// snapshot of the library's keys, which the failure test compares before and after. LockedKey and
// VolatileKey make a registration fail at a chosen key while they live. The tests share the
// machine's registry, so they finish by registering the original DLL again.
struct Module {
  HMODULE handle = nullptr;
  Entry register_server = nullptr, unregister_server = nullptr;
  explicit Module(const std::wstring& path) {
    handle = LoadLibraryW(path.c_str());
    if (!handle) return;
    register_server = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(handle, "DllRegisterServer")));
    unregister_server = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(handle, "DllUnregisterServer")));
  }
  ~Module() {
    if (handle) FreeLibrary(handle);
  }
};

std::wstring read_value(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[1024] = {};
  DWORD bytes = sizeof buffer;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
    return L"<none>";
  return buffer;
}

std::wstring clsid_key(const CLSID& clsid, const wchar_t* sub) {
  // A braced GUID takes 38 characters and a terminator, so 40 is enough. The sub argument brings
  // its own leading backslash.
  wchar_t s[40];
  StringFromGUID2(clsid, s, 40);
  return std::wstring(L"CLSID\\") + s + sub;
}

bool library_registered() {
  Bstr path;
  // Only the presence of version 9.0 is tested; the path found is not compared.
  return SUCCEEDED(QueryPathOfRegTypeLib(LIBID_Tarvenix, 9, 0, 0, path.put()));
}

// The path must match the registered text exactly, so callers pass the same string the module was
// loaded with.
void expect_registered_at(const std::wstring& path) {
  const CLSID* classes[] = {&CLSID_Stack, &CLSID_Queue,    &CLSID_QueueDBL, &CLSID_QueueDBLItem,
                            &CLSID_Heap,  &CLSID_HeapNode, &CLSID_Heap2,    &CLSID_HeapNode2};
  for (const CLSID* c : classes) {
    EXPECT_EQ(read_value(clsid_key(*c, L"\\InprocServer32").c_str(), nullptr), path);
    EXPECT_EQ(read_value(clsid_key(*c, L"\\InprocServer32").c_str(), L"ThreadingModel"), L"Apartment");
  }
  CLSID clsid;
  // Looks up the class through its ProgID, the opposite direction to the CLSID checks above.
  EXPECT_EQ(CLSIDFromProgID(L"Tarvenix.HeapNode2", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_HeapNode2);
  EXPECT_TRUE(library_registered());
  // The marshaller finds the dual interfaces through the registered type library.
  wchar_t iid[40];
  StringFromGUID2(IID__QueueDBL, iid, 40);
  EXPECT_NE(read_value((std::wstring(L"Interface\\") + iid + L"\\ProxyStubClsid32").c_str(), nullptr), L"<none>");
}

// Ties a class to the interface and ProgID registered with it. The table below feeds both the
// snapshot and the check that objects can be created, so a class left out of it would escape both.
struct ClassKeys {
  const CLSID* clsid;
  const IID* iid;
  const wchar_t* prog_id;
};
const ClassKeys kClassKeys[] = {
    {&CLSID_Stack, &IID__Stack, L"Tarvenix.Stack"},
    {&CLSID_Queue, &IID__Queue, L"Tarvenix.Queue"},
    {&CLSID_QueueDBL, &IID__QueueDBL, L"Tarvenix.QueueDBL"},
    {&CLSID_QueueDBLItem, &IID__QueueDBLItem, L"Tarvenix.QueueDBLItem"},
    {&CLSID_Heap, &IID__Heap, L"Tarvenix.Heap"},
    {&CLSID_HeapNode, &IID__HeapNode, L"Tarvenix.HeapNode"},
    {&CLSID_Heap2, &IID__Heap2, L"Tarvenix.Heap2"},
    {&CLSID_HeapNode2, &IID__HeapNode2, L"Tarvenix.HeapNode2"},
};

std::wstring guid_text(const GUID& g) {
  wchar_t s[40];
  StringFromGUID2(g, s, 40);
  return s;
}

// Every key and value of ours (class, ProgID, interface and library keys) in both registry views,
// one sorted line each: what a registration may write.
std::vector<std::wstring> our_keys() {
  std::vector<std::wstring> roots = {L"TypeLib\\" + guid_text(LIBID_Tarvenix)};
  for (const ClassKeys& c : kClassKeys) {
    roots.push_back(L"CLSID\\" + guid_text(*c.clsid));
    roots.push_back(L"Interface\\" + guid_text(*c.iid));
    roots.push_back(c.prog_id);
  }
  std::vector<std::wstring> lines;
  // The two views can hold different keys under one path, so both are walked and the tag keeps
  // their lines apart.
  for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    const std::wstring tag = view == KEY_WOW64_64KEY ? L"64 " : L"32 ";
    std::vector<std::wstring> pending = roots;
    // Walks the tree with an explicit list of paths: a key is opened, its values are listed and
    // its subkeys are added for a later round.
    while (!pending.empty()) {
      const std::wstring path = pending.back();
      pending.pop_back();
      HKEY key;
      // A key that does not exist adds no line, so an unregistered library gives an empty list.
      if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) continue;
      lines.push_back(tag + path);
      wchar_t name[512];
      BYTE data[2048];
      for (DWORD i = 0;; ++i) {
        // The call overwrites the lengths with the sizes it found, so they are set back to the
        // full buffer sizes for each value.
        DWORD name_length = 512, size = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &name_length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        // The value's type number is part of the line, so a change of type shows even when the
        // data is the same.
        std::wstring line = tag + path + L" [" + name + L"] " + std::to_wstring(type) + L":";
        // The data is appended by its byte size and not as a terminated string, so embedded and
        // closing null characters count in the comparison.
        line.append(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
        lines.push_back(line);
      }
      for (DWORD i = 0;; ++i) {
        DWORD name_length = 512;
        if (RegEnumKeyExW(key, i, name, &name_length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        pending.push_back(path + L"\\" + name);
      }
      RegCloseKey(key);
    }
  }
  // Sorting makes two snapshots comparable whatever order the registry lists its keys in.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The last key a registration writes is HeapNode2's ProgID's CLSID key.
constexpr const wchar_t* kLastKey = L"Tarvenix.HeapNode2\\CLSID";

// Denies setting values on an existing key for as long as it lives; its own security comes back.
class LockedKey {
 public:
  explicit LockedKey(const wchar_t* path) {
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, READ_CONTROL | WRITE_DAC, &key_) != ERROR_SUCCESS) {
      ADD_FAILURE() << "no key to lock";
      key_ = nullptr;
      return;
    }
    DWORD size = 0;
    // The first call passes no buffer and only learns the size of the descriptor.
    RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, nullptr, &size);
    saved_.resize(size);
    EXPECT_EQ(RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data(), &size), ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR deny = nullptr;
    // The entry that denies setting values to everyone stands before the one that allows full
    // access, and entries are applied in order. Reading stays allowed, so our_keys() still works
    // while the key is locked.
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x2;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1,
                                                                     &deny, nullptr));
    EXPECT_EQ(RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, deny), ERROR_SUCCESS);
    LocalFree(deny);
  }
  ~LockedKey() {
    if (!key_) return;
    // The handle got its WRITE_DAC right before the lock was set, so restoring does not depend on
    // what the locked key allows.
    EXPECT_EQ(RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data()), ERROR_SUCCESS);
    RegCloseKey(key_);
  }

 private:
  HKEY key_ = nullptr;
  std::vector<BYTE> saved_;
};

// A volatile key where a registration puts a ProgID: the registration cannot create the
// non-volatile key below it.
class VolatileKey {
 public:
  explicit VolatileKey(const wchar_t* path) : path_(path) {
    HKEY key;
    DWORD created = 0;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                              &created),
              ERROR_SUCCESS);
    // The key must be new: opening an existing key ignores the volatile option, and the destructor
    // would then delete a real registration.
    EXPECT_EQ(created, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
  }
  ~VolatileKey() { EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, path_), ERROR_SUCCESS); }

 private:
  // Only the pointer is kept, so the path must outlive the object; the test passes a string
  // literal.
  const wchar_t* path_;
};

// A registration that fails at its last write puts back exactly what it found: over a working
// registration of the module (from another folder, so every path it writes differs), and as a
// first registration. It reports the failure of that write.
TEST(Registration, AFailedRegistrationLeavesTheRegistryAsItFoundIt) {
  Module original(dll_path());
  ASSERT_NE(original.handle, nullptr);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring dir = std::wstring(temp) + L"Tarvenix failing registration";
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring copy = dir + L"\\Tarvenix.dll";
  ASSERT_TRUE(CopyFileW(dll_path().c_str(), copy.c_str(), FALSE));
  struct Case {
    const char* what;
    bool registered;  // the original module, before the copy's registration
    HRESULT failure;
  };
  const Case cases[] = {
      {"over a working registration, the last key locked", true, E_ACCESSDENIED},
      {"a first registration, the last key under a volatile one", false,
       HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sets the starting state for the case, whatever the case before it left.
    ASSERT_EQ(c.registered ? original.register_server() : original.unregister_server(), S_OK);
    Module moved(copy);
    ASSERT_NE(moved.handle, nullptr);
    {
      std::vector<std::wstring> found, after;
      if (c.registered) {
        // Both snapshots are taken while the lock is held, so they differ only by what the
        // registration did.
        const LockedKey locked(kLastKey);
        found = our_keys();
        EXPECT_EQ(moved.register_server(), c.failure);
        after = our_keys();
      } else {
        const VolatileKey blocking(L"Tarvenix.HeapNode2");
        // The blocking key is itself one of the listed ProgID keys, so it appears in both
        // snapshots and must still be there after the failure.
        found = our_keys();
        EXPECT_EQ(moved.register_server(), c.failure);
        after = our_keys();
      }
      EXPECT_EQ(after, found);
    }
    if (c.registered) {
      expect_registered_at(dll_path());
      for (const ClassKeys& k : kClassKeys) {
        ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(*k.clsid, nullptr, CLSCTX_INPROC_SERVER, *k.iid,
                                   reinterpret_cast<void**>(object.GetAddressOf())),
                  S_OK)
            << k.prog_id;
      }
    } else {
      EXPECT_FALSE(library_registered());
      // The blocking key has been deleted by now, so the list must be completely empty.
      EXPECT_TRUE(our_keys().empty());
    }
  }
  // The second case left the library unregistered, so the original is registered again.
  ASSERT_EQ(original.register_server(), S_OK);
  expect_registered_at(dll_path());
}

TEST(Registration, UnregisterTwiceThenRegisterTwiceRestoresEverything) {
  Module dll(dll_path());
  ASSERT_NE(dll.handle, nullptr);
  ASSERT_EQ(dll.unregister_server(), S_OK);
  EXPECT_EQ(dll.unregister_server(), S_OK) << "unregistering twice is not an error";
  CLSID clsid;
  EXPECT_NE(CLSIDFromProgID(L"Tarvenix.QueueDBL", &clsid), S_OK);
  EXPECT_EQ(read_value(clsid_key(CLSID_QueueDBL, L"").c_str(), nullptr), L"<none>");
  EXPECT_FALSE(library_registered());

  ASSERT_EQ(dll.register_server(), S_OK);
  // Registering over an existing registration must succeed and leave the same result.
  ASSERT_EQ(dll.register_server(), S_OK);
  expect_registered_at(dll_path());
}

TEST(Registration, ModulePathWithSpacesAndNonAsciiCharacters) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The folder name mixes spaces, accented letters and a Chinese character, which a conversion to
  // a narrow code page could lose on the way to the registry.
  const std::wstring dir = std::wstring(temp) + L"Tarvenix test \u00e9t\u00e9 \u4e2d";
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring copy = dir + L"\\Tarvenix.dll";
  ASSERT_TRUE(CopyFileW(dll_path().c_str(), copy.c_str(), FALSE));
  {
    Module moved(copy);
    ASSERT_NE(moved.handle, nullptr);
    ASSERT_EQ(moved.register_server(), S_OK);
    expect_registered_at(copy);
    ComPtr<_QueueDBL> q;
    // COM finds the server through the path just registered, so this proves that the stored path
    // can be loaded as well as read.
    ASSERT_EQ(CoCreateInstance(CLSID_QueueDBL, nullptr, CLSCTX_INPROC_SERVER, IID__QueueDBL,
                               reinterpret_cast<void**>(q.GetAddressOf())),
              S_OK);
    ComPtr<ITypeInfo> info;
    ComPtr<IDispatch> disp;
    ASSERT_EQ(q.As(&disp), S_OK);
    EXPECT_EQ(disp->GetTypeInfo(0, 0, info.GetAddressOf()), S_OK) << "the type library loads from that path";
    // The object and its type information are let go before the copy is unregistered and its
    // handle freed at the end of the block.
    q.Reset();
    info.Reset();
    disp.Reset();
    ASSERT_EQ(moved.unregister_server(), S_OK);
  }
  Module original(dll_path());
  ASSERT_EQ(original.register_server(), S_OK);
  expect_registered_at(dll_path());
}

}  // namespace
}  // namespace test

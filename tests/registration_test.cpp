// Registration round trips through the DLL's own exports. These rewrite the prefix's registry, so
// they run alone and leave the DLL registered as they found it.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "Tarvenix.h"
#include "tests/support.h"

namespace test {
namespace {

using Entry = HRESULT(STDAPICALLTYPE*)();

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
  if (RegGetValueW(HKEY_CLASSES_ROOT, key, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS) return L"<none>";
  return buffer;
}

std::wstring clsid_key(const CLSID& clsid, const wchar_t* sub) {
  wchar_t s[40];
  StringFromGUID2(clsid, s, 40);
  return std::wstring(L"CLSID\\") + s + sub;
}

bool library_registered() {
  Bstr path;
  return SUCCEEDED(QueryPathOfRegTypeLib(LIBID_Tarvenix, 9, 0, 0, path.put()));
}

void expect_registered_at(const std::wstring& path) {
  const CLSID* classes[] = {&CLSID_Stack, &CLSID_Queue, &CLSID_QueueDBL, &CLSID_QueueDBLItem,
                            &CLSID_Heap, &CLSID_HeapNode, &CLSID_Heap2, &CLSID_HeapNode2};
  for (const CLSID* c : classes) {
    EXPECT_EQ(read_value(clsid_key(*c, L"\\InprocServer32").c_str(), nullptr), path);
    EXPECT_EQ(read_value(clsid_key(*c, L"\\InprocServer32").c_str(), L"ThreadingModel"), L"Apartment");
  }
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(L"Tarvenix.HeapNode2", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_HeapNode2);
  EXPECT_TRUE(library_registered());
  // The marshaller finds the dual interfaces through the registered type library.
  wchar_t iid[40];
  StringFromGUID2(IID__QueueDBL, iid, 40);
  EXPECT_NE(read_value((std::wstring(L"Interface\\") + iid + L"\\ProxyStubClsid32").c_str(), nullptr), L"<none>");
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
  ASSERT_EQ(dll.register_server(), S_OK);
  expect_registered_at(dll_path());
}

TEST(Registration, ModulePathWithSpacesAndNonAsciiCharacters) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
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
    ASSERT_EQ(CoCreateInstance(CLSID_QueueDBL, nullptr, CLSCTX_INPROC_SERVER, IID__QueueDBL,
                               reinterpret_cast<void**>(q.GetAddressOf())),
              S_OK);
    ComPtr<ITypeInfo> info;
    ComPtr<IDispatch> disp;
    q.As(&disp);
    EXPECT_EQ(disp->GetTypeInfo(0, 0, info.GetAddressOf()), S_OK) << "the type library loads from that path";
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

// tarvenix_constant.dll: the in-process server of bench::ConstantObject, so that the scripts can
// measure the floor of a late-bound call as they measure the library's (ProgID
// TarvenixBench.Constant). bench/run.sh registers it for the script rows and unregisters it after.
#include <windows.h>
#include <oaidl.h>

#include <cwchar>

#include "bench/constant_object.h"

namespace {

// {4FE8BCC6-C11E-41DD-BB27-108EE8493715}
const CLSID kClsid = {0x4fe8bcc6, 0xc11e, 0x41dd, {0xbb, 0x27, 0x10, 0x8e, 0xe8, 0x49, 0x37, 0x15}};
// The text form of kClsid. The two must change together: the registry keys are built from the
// text, while DllGetClassObject compares the binary form.
const wchar_t kClsidText[] = L"{4FE8BCC6-C11E-41DD-BB27-108EE8493715}";
const wchar_t kProgId[] = L"TarvenixBench.Constant";

// Set when the process attaches; DllRegisterServer needs it to get the path of this DLL rather
// than that of the host program.
HMODULE g_module = nullptr;
LONG g_locks = 0;

// The class object: one, static, never destroyed.
struct Factory final : IClassFactory {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, because the factory is static and no count decides its lifetime. That is also
  // why QueryInterface hands out the pointer without calling AddRef.
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The object starts with a count of 1 and QueryInterface adds the caller's. The Release below
    // drops the first, so success leaves 1, and an unsupported iid leaves 0 and deletes the
    // object.
    IDispatch* object = bench::ConstantObject::make();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    if (lock)
      InterlockedIncrement(&g_locks);
    else
      InterlockedDecrement(&g_locks);
    return S_OK;
  }
};

Factory g_factory;

// Creates or opens the key under HKEY_CLASSES_ROOT and writes one string; a null name sets the
// key's default value. Returns a Win32 error code, not an HRESULT.
LONG set_value(const wchar_t* key, const wchar_t* name, const wchar_t* value) {
  HKEY k;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // The size is in bytes and includes the terminating null: "Apartment" has 9 characters, so (9 +
  // 1) * 2 = 20 bytes.
  rc = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                      static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return rc;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // The DLL may go once no ConstantObject is alive and each LockServer(TRUE) has been matched by a
  // LockServer(FALSE).
  return bench::ConstantObject::live() == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
  // A return equal to the buffer size means the path was cut short, and a truncated path must not
  // be registered.
  if (n == 0 || n == MAX_PATH) return E_FAIL;
  wchar_t clsid_key[80], server_key[100];
  std::swprintf(clsid_key, 80, L"CLSID\\%ls", kClsidText);
  std::swprintf(server_key, 100, L"CLSID\\%ls\\InprocServer32", kClsidText);
  wchar_t progid_key[80];
  std::swprintf(progid_key, 80, L"%ls\\CLSID", kProgId);
  wchar_t clsid_progid_key[100];
  std::swprintf(clsid_progid_key, 100, L"CLSID\\%ls\\ProgID", kClsidText);
  // The initializer makes all five writes, in this order, before any result is looked at. The loop
  // then reports the first failure; values already written stay in the registry.
  const LONG rc[] = {set_value(clsid_key, nullptr, L"Tarvenix benchmark: the constant object"),
                     set_value(server_key, nullptr, path), set_value(server_key, L"ThreadingModel", L"Apartment"),
                     set_value(clsid_progid_key, nullptr, kProgId), set_value(progid_key, nullptr, kClsidText)};
  for (LONG r : rc) {
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  }
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  wchar_t clsid_key[80];
  std::swprintf(clsid_key, 80, L"CLSID\\%ls", kClsidText);
  // Deletes the whole subtree, InprocServer32 and ProgID included. The results are ignored, so
  // unregistering a server that is not registered still succeeds.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, clsid_key);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  return S_OK;
}

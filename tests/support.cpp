/*
 * Implements what the tests share: a COM apartment for the run, counted elements, measures of what
 * the process holds, object creation, late-bound calls and checks of error details. Elements
 * report to a live count and a destruction log that the whole process shares; the LibraryTest
 * fixture empties the log before a test and expects no live element or library object after it.
 * Object creation and the unload query come in two forms, chosen by TARVENIX_LINKED. Results of
 * call() go into a CallResult, whose exception part library_exception() can then judge, while
 * raised() reads the thread's error object instead.
 */
#include "tests/support.h"

#include <cstdio>
#include <cstring>

#include "frame/errors.h"

namespace test {
namespace {

// Raised by make and lowered by the last Release. It is a plain long, unlike the interlocked
// refs_, so elements may not be made or destroyed on two threads at once.
long g_live_elements = 0;

class ComEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace

ComPtr<Element> Element::make(int id, std::function<void()> last_release) {
  ComPtr<Element> p;
  // Attach takes over the count of 1 that refs_ starts with, so a fresh element has exactly one
  // count and no AddRef is needed.
  p.Attach(new Element(id, std::move(last_release)));
  ++g_live_elements;
  return p;
}

long Element::live() noexcept { return g_live_elements; }

std::vector<int>& Element::destroyed() noexcept {
  static std::vector<int> log;
  return log;
}

ULONG Element::AddRef() noexcept { return InterlockedIncrement(&refs_); }

ULONG Element::Release() noexcept {
  const LONG n = InterlockedDecrement(&refs_);
  if (n == 0) {
    // The callback runs while this element is still in the live count and not yet in the log, so
    // an element destroyed from inside it is logged first. It must not count this element again: a
    // Release back to 0 would enter this branch twice.
    if (last_release_) last_release_();
    destroyed().push_back(id_);
    --g_live_elements;
    delete this;
  }
  // Answers the local copy, because the object may be gone by now.
  return n;
}

// Free TLS indexes of the process: every one is taken, counted and given back.
size_t free_tls_slots() {
  std::vector<DWORD> taken;
  // Holds every index until TlsAlloc fails, so another thread that needs one during this moment
  // gets none.
  for (DWORD i; (i = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(i);
  for (DWORD i : taken) TlsFree(i);
  return taken.size();
}

// Open handles of the process. wine answers 0 to GetProcessHandleCount (and its system-wide
// handle query is not safe while other processes come and go), so the process's own handle values
// are probed. wine hands out the lowest free value, so the open ones lie below a long run of
// unused values.
size_t handle_count() {
  DWORD n = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &n) && n > 0) return n;
  size_t open = 0;
  // Handle values are multiples of 4. The probe ends after 256 unused values in a row: with 0x40
  // as the highest open handle, it stops after 0x440.
  for (UINT_PTR value = 4, unused = 0; unused < 256; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++open;
      unused = 0;
    } else {
      ++unused;
    }
  }
  EXPECT_GT(open, 0u);
  return open;
}

// Bytes in use on the process's heaps.
size_t heap_bytes() {
  HANDLE heaps[64];
  const DWORD n = GetProcessHeaps(64, heaps);
  size_t total = 0;
  for (DWORD i = 0; i < n && i < 64; ++i) {
    // HeapWalk starts at the beginning of a heap only when lpData is null, so each heap gets a
    // zeroed entry.
    PROCESS_HEAP_ENTRY e{};
    // The lock keeps other threads from changing the heap between two steps of the walk.
    HeapLock(heaps[i]);
    while (HeapWalk(heaps[i], &e)) {
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += e.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

// Committed private memory of the process (where the pools' chunks live).
size_t private_bytes() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  const char* at = nullptr;
  while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
    // MEM_PRIVATE leaves out loaded images and mapped files; address space that is merely reserved
    // is not counted either.
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    // Ends the walk if the next address wraps around instead of advancing.
    if (next <= at) break;
    at = next;
  }
  return total;
}

void LibraryTest::SetUp() { Element::destroyed().clear(); }

// A derived fixture that holds library objects must let go of them before calling this, as both
// checks expect nothing alive.
void LibraryTest::TearDown() {
  EXPECT_EQ(Element::live(), 0) << "elements still alive after the test";
  EXPECT_EQ(can_unload_now(), S_OK) << "library objects still alive after the test";
}

#ifdef TARVENIX_LINKED
HRESULT can_unload_now() { return DllCanUnloadNow(); }

HRESULT create_object(REFCLSID clsid, REFIID iid, void** out) {
  IClassFactory* factory = nullptr;
  HRESULT hr = DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, iid, out);
  factory->Release();
  return hr;
}
#else
HRESULT create_object(REFCLSID clsid, REFIID iid, void** out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

HRESULT can_unload_now() {
  HMODULE dll = GetModuleHandleW(L"Tarvenix.dll");
  if (!dll) return S_OK;  // never loaded: nothing alive
  auto fn =
      reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  // A missing export becomes E_FAIL, so a comparison with S_OK fails rather than passing
  // unnoticed.
  return fn ? fn() : E_FAIL;
}
#endif

std::wstring dll_path() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path);
  // Keeps the trailing separator: C:\t\bin\a.exe becomes C:\t\bin\, ready for a file name to be
  // appended.
  dir.resize(dir.find_last_of(L"\\/") + 1);
  // Test programs are built beside the DLL or one folder below it.
  for (const wchar_t* candidate : {L"Tarvenix.dll", L"..\\Tarvenix.dll"}) {
    wchar_t full[MAX_PATH];
    // GetFullPathNameW only resolves the text, including the "..", so the file's existence needs
    // its own test.
    if (GetFullPathNameW((dir + candidate).c_str(), MAX_PATH, full, nullptr) &&
        GetFileAttributesW(full) != INVALID_FILE_ATTRIBUTES) {
      return full;
    }
  }
  return dir + L"Tarvenix.dll";
}

Var Var::i4(LONG v) {
  Var r;
  V_VT(&r) = VT_I4;
  V_I4(&r) = v;
  return r;
}
Var Var::r8(double v) {
  Var r;
  V_VT(&r) = VT_R8;
  V_R8(&r) = v;
  return r;
}
Var Var::str(const wchar_t* s) {
  Var r;
  V_VT(&r) = VT_BSTR;
  V_BSTR(&r) = SysAllocString(s);
  return r;
}
Var Var::obj(IDispatch* p) {
  Var r;
  V_VT(&r) = VT_DISPATCH;
  V_DISPATCH(&r) = p;
  // The Var owns a count of its own; the caller keeps the one it had.
  if (p) p->AddRef();
  return r;
}
Var Var::ref(VARIANT* target) {
  Var r;
  V_VT(&r) = VT_BYREF | VT_VARIANT;
  // Borrowed, not owned: the target must outlive the Var and any call that uses it.
  V_VARIANTREF(&r) = target;
  return r;
}
Var Var::missing() {
  Var r;
  V_VT(&r) = VT_ERROR;
  V_ERROR(&r) = DISP_E_PARAMNOTFOUND;
  return r;
}
Var Var::null() {
  Var r;
  V_VT(&r) = VT_NULL;
  return r;
}

// The caller of Invoke owns these strings. SysFreeString accepts null, so an unused excep is fine.
CallResult::~CallResult() {
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
}

DISPID dispid(IDispatch* target, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  EXPECT_EQ(target->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK) << "no member named " << name;
  return id;
}

void call(CallResult& r, IDispatch* target, const wchar_t* name, WORD flags, std::initializer_list<VARIANT*> args,
          std::initializer_list<const wchar_t*> named) {
  std::vector<LPOLESTR> names{const_cast<LPOLESTR>(name)};
  for (const wchar_t* n : named) names.push_back(const_cast<LPOLESTR>(n));
  std::vector<DISPID> ids(names.size());
  // One lookup resolves the member and its argument names together: ids[0] is the member, ids[1]
  // onwards the named arguments. If it fails, hr keeps that error and Invoke is not reached.
  r.hr = target->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data());
  if (FAILED(r.hr)) return;
  // rgvarg is in reverse order; named arguments come first in it.
  const size_t n = args.size(), k = named.size();
  std::vector<VARIANT> argv(n);
  std::vector<DISPID> named_ids;
  std::vector<VARIANT*> src(args);
  // Needs k <= n. With args a, b, c and named x, y, argv becomes b, c, a: b goes with x, c with y,
  // and the positional a comes last. The VARIANTs are shallow copies, so the caller still owns
  // their contents.
  for (size_t i = 0; i < k; ++i) {
    argv[i] = *src[n - k + i];
    named_ids.push_back(ids[1 + i]);
  }
  for (size_t i = 0; i < n - k; ++i) argv[n - 1 - i] = *src[i];
  // A property put must mark the new value, argv[0], with DISPID_PROPERTYPUT; this replaces any
  // ids collected from named.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) named_ids = {DISPID_PROPERTYPUT};
  DISPPARAMS dp{argv.data(), named_ids.data(), static_cast<UINT>(n), static_cast<UINT>(named_ids.size())};
  r.hr = target->Invoke(ids[0], IID_NULL, 0, flags, &dp, &r.value, &r.excep, &r.arg_err);
}

std::wstring module_description(HRESULT hr) { return frame::describe(hr); }

namespace {

// Uses the stored length, so embedded nuls survive; a null BSTR reads as empty text.
std::wstring text_of(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }
std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }
std::wstring hex(HRESULT hr) {
  wchar_t text[16];
  swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace

::testing::AssertionResult raised(HRESULT hr, const IID* iid) {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) {
    return ::testing::AssertionFailure() << "no error info on the thread";
  }
  Bstr source, description, help_file;
  // Starts at a value the check rejects, so a getter that succeeds without writing is noticed.
  DWORD help_context = ~0u;
  GUID guid = GUID_NULL;
  // Gathers every mismatch, so one failure message shows all of them; empty means success.
  std::wstring wrong;
  if (FAILED(info->GetSource(source.put())) || text_of(source.get()) != L"Tarvenix") {
    wrong += L" source " + quoted(text_of(source.get()));
  }
  if (FAILED(info->GetDescription(description.put())) || text_of(description.get()) != module_description(hr)) {
    wrong += L" description " + quoted(text_of(description.get())) + L" (the module's is " +
             quoted(module_description(hr)) + L")";
  }
  if (FAILED(info->GetHelpFile(help_file.put())) || !text_of(help_file.get()).empty()) {
    wrong += L" help file " + quoted(text_of(help_file.get()));
  }
  if (FAILED(info->GetHelpContext(&help_context)) || help_context != 0) {
    wrong += L" help context " + std::to_wstring(help_context);
  }
  if (FAILED(info->GetGUID(&guid)) || (iid && !IsEqualGUID(guid, *iid))) wrong += L" another interface";
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ::testing::PrintToString(L"error info for " + hex(hr) + L":" + wrong);
}

::testing::AssertionResult library_exception(const EXCEPINFO& e, HRESULT scode) {
  std::wstring wrong;
  if (e.scode != scode) wrong += L" scode " + hex(e.scode);
  if (e.wCode != 0) wrong += L" wCode " + std::to_wstring(e.wCode);
  if (text_of(e.bstrSource) != L"Tarvenix") wrong += L" source " + quoted(text_of(e.bstrSource));
  if (text_of(e.bstrDescription) != module_description(scode)) {
    wrong += L" description " + quoted(text_of(e.bstrDescription)) + L" (the module's is " +
             quoted(module_description(scode)) + L")";
  }
  if (!text_of(e.bstrHelpFile).empty()) wrong += L" help file " + quoted(text_of(e.bstrHelpFile));
  if (e.dwHelpContext != 0) wrong += L" help context " + std::to_wstring(e.dwHelpContext);
  // A deferred fill-in would mean the strings above were not final yet.
  if (e.pvReserved || e.pfnDeferredFillIn) wrong += L" a deferred fill-in";
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ::testing::PrintToString(L"EXCEPINFO for scode " + hex(scode) + L":" + wrong);
}

}  // namespace test

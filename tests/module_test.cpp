// The module boundary: class objects, the unload answer, and calls from another apartment.
// Registration round trips live in registration_test.cpp, which runs alone.
#include "tests/support.h"

#include <thread>

namespace test {
namespace {

// Exercises the COM server as a client meets it: creation by ProgID and through class objects, the
// exported entry point, the version resource, and calls marshalled between threads. The lifetime
// tests read can_unload_now() between steps, expecting S_FALSE while an object, class object or
// server lock is outstanding and S_OK once the last is gone. The order in which they drop
// references and locks is therefore what they test, and moving a Reset() or LockServer() changes
// what a check proves.
class ModuleTest : public LibraryTest {};

// One row pairs a ProgID with the CLSID it must resolve to and the interface its object must both
// hand out and claim error support for.
struct ProgIdCase {
  const wchar_t* prog_id;
  const CLSID* clsid;
  const IID* iid;
};

const ProgIdCase kClasses[] = {
    {L"Tarvenix.Stack", &CLSID_Stack, &IID__Stack},
    {L"Tarvenix.Queue", &CLSID_Queue, &IID__Queue},
    {L"Tarvenix.QueueDBL", &CLSID_QueueDBL, &IID__QueueDBL},
    {L"Tarvenix.QueueDBLItem", &CLSID_QueueDBLItem, &IID__QueueDBLItem},
    {L"Tarvenix.Heap", &CLSID_Heap, &IID__Heap},
    {L"Tarvenix.HeapNode", &CLSID_HeapNode, &IID__HeapNode},
    {L"Tarvenix.Heap2", &CLSID_Heap2, &IID__Heap2},
    {L"Tarvenix.HeapNode2", &CLSID_HeapNode2, &IID__HeapNode2},
};

TEST_F(ModuleTest, EveryProgIdCreatesIndependentObjectsOfItsClass) {
  for (const ProgIdCase& c : kClasses) {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(c.prog_id, &clsid), S_OK) << c.prog_id;
    EXPECT_EQ(clsid, *c.clsid);
    ComPtr<IUnknown> a, b;
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, reinterpret_cast<void**>(a.GetAddressOf()));
    ASSERT_EQ(hr, S_OK) << c.prog_id;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(b.GetAddressOf())),
              S_OK);
    // COM guarantees a stable pointer per object for IID_IUnknown alone. a holds the pointer
    // returned for the class's own interface, so it is queried again before being compared with b,
    // which was requested as IUnknown from the start.
    ComPtr<IUnknown> a_unknown;
    ASSERT_EQ(a.As(&a_unknown), S_OK);
    EXPECT_NE(a_unknown.Get(), b.Get());
    ComPtr<IDispatch> disp;
    ComPtr<ISupportErrorInfo> sei;
    EXPECT_EQ(a.As(&disp), S_OK);
    ASSERT_EQ(a.As(&sei), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(*c.iid), S_OK);
    ComPtr<IUnknown> back;
    ASSERT_EQ(sei.As(&back), S_OK);
    EXPECT_EQ(back.Get(), a_unknown.Get()) << "one identity";
  }
}

TEST_F(ModuleTest, ClassObjectAnswersOnlyForItsInterfacesAndRefusesAggregation) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_QueueDBL, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  ComPtr<IUnknown> obj;
  // Any non-null outer asks for aggregation. The factory is merely a handy IUnknown, since the
  // call is expected to be refused.
  IUnknown* outer = factory.Get();
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(obj.GetAddressOf())),
            CLASS_E_NOAGGREGATION);
  // The class is right but the interface belongs to another one. Whatever the factory builds to
  // answer this must be gone afterwards, or the S_OK expected after factory.Reset() would not
  // come.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID__Heap, reinterpret_cast<void**>(obj.GetAddressOf())), E_NOINTERFACE);
  EXPECT_EQ(can_unload_now(), S_FALSE) << "a held class object keeps the module";
  factory.Reset();
  EXPECT_EQ(can_unload_now(), S_OK);
  ComPtr<IUnknown> none;
  // An unregistered CLSID is turned down by COM's own lookup, hence REGDB_E_CLASSNOTREG and not
  // the CLASS_E_CLASSNOTAVAILABLE that DllGetClassObject itself returns.
  const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(CoGetClassObject(unknown, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(none.GetAddressOf())),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ModuleTest, DllGetClassObjectDirectly) {
  auto q = create<_QueueDBL>(CLSID_QueueDBL);  // loads the module
  // GetModuleHandleW finds a module already loaded and adds no reference to it, so q has to stay
  // alive while dll and get are in use.
  HMODULE dll = GetModuleHandleW(L"Tarvenix.dll");
  ASSERT_NE(dll, nullptr);
  auto get = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  ASSERT_NE(get, nullptr);
  // Starts non-null so that the null check below proves the failing call cleared the out pointer.
  void* p = reinterpret_cast<void*>(1);
  // An interface identifier stands in the class position: a well-formed GUID that names no class.
  EXPECT_EQ(get(IID__QueueDBL, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(get(CLSID_QueueDBL, IID_IClassFactory, nullptr), E_POINTER);
  for (const char* hidden : {"DllMain", "QueueDBL"}) EXPECT_EQ(GetProcAddress(dll, hidden), nullptr);
}

TEST_F(ModuleTest, UnloadAnswerFollowsLiveObjectsAndLocks) {
  EXPECT_EQ(can_unload_now(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_QueueDBLItem, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  factory->LockServer(TRUE);
  ComPtr<_QueueDBLItem> item;
  factory->CreateInstance(nullptr, IID__QueueDBLItem, reinterpret_cast<void**>(item.GetAddressOf()));
  factory.Reset();
  EXPECT_EQ(can_unload_now(), S_FALSE);
  // The first factory is gone but its lock is not. A second class object can release that lock
  // because locks count for the module, not for the factory that took them.
  ComPtr<IClassFactory> again;
  CoGetClassObject(CLSID_QueueDBLItem, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                   reinterpret_cast<void**>(again.GetAddressOf()));
  again->LockServer(FALSE);
  again.Reset();
  // The lock and both class object references are gone here, so a failed CreateInstance above,
  // whose result is not checked, would show up as S_OK.
  EXPECT_EQ(can_unload_now(), S_FALSE) << "the item is alive";
  item.Reset();
  EXPECT_EQ(can_unload_now(), S_OK);
}

// LockServer(FALSE) without a matching TRUE releases nothing: neither a class object a client
// holds nor a later TRUE lock is cancelled by it.
TEST_F(ModuleTest, UnmatchedLockServerFalseKeepsTheModule) {
  ComPtr<IClassFactory> held, other;
  ASSERT_EQ(CoGetClassObject(CLSID_Stack, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(held.GetAddressOf())),
            S_OK);
  ASSERT_EQ(CoGetClassObject(CLSID_Heap2, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(other.GetAddressOf())),
            S_OK);
  // If class objects and locks shared one plain counter, these two calls would take it from 2 to 0
  // while held is still in use.
  EXPECT_EQ(other->LockServer(FALSE), S_OK);
  EXPECT_EQ(other->LockServer(FALSE), S_OK);
  other.Reset();
  EXPECT_EQ(can_unload_now(), S_FALSE) << "the client still holds a class object";
  EXPECT_EQ(held->LockServer(FALSE), S_OK);
  EXPECT_EQ(can_unload_now(), S_FALSE) << "the client still holds a class object";

  // Three unmatched FALSE calls have gone before. A lock count allowed to sink to -3 would only
  // reach -2 here, and nothing would keep the module after held.Reset().
  EXPECT_EQ(held->LockServer(TRUE), S_OK);
  held.Reset();
  EXPECT_EQ(can_unload_now(), S_FALSE) << "the lock taken after the unmatched ones counts in full";
  ComPtr<IClassFactory> again;
  ASSERT_EQ(CoGetClassObject(CLSID_QueueDBL, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(again.GetAddressOf())),
            S_OK);
  // This FALSE matches the TRUE above, although that lock was taken through the class object of a
  // different class.
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  EXPECT_EQ(can_unload_now(), S_FALSE) << "the class object just taken";
  again.Reset();
  EXPECT_EQ(can_unload_now(), S_OK);
}

TEST_F(ModuleTest, VersionRecordMarksTheModuleSelfRegistering) {
  const std::wstring path = dll_path();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  // VerQueryValueW returns pointers into data, so the buffer must outlive fixed and each value
  // read below.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The high word is the major version and the low word the minor one: 0x00010000 is 1.0, in step
  // with the "1.00" strings below.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  struct {
    const wchar_t* name;
    const wchar_t* value;
  } strings[] = {{L"FileVersion", L"1.00"},     {L"ProductVersion", L"1.00"},           {L"InternalName", L"Tarvenix"},
                 {L"ProductName", L"Tarvenix"}, {L"OriginalFilename", L"Tarvenix.dll"}, {L"OLESelfRegister", L""}};
  for (const auto& s : strings) {
    wchar_t* value = nullptr;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
    // The lookup fails when a key is absent, so this also checks that the OLESelfRegister marker
    // exists.
    ASSERT_TRUE(VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &len)) << s.name;
    EXPECT_STREQ(value, s.value);
  }
}

// A client thread in the multithreaded apartment calls a queue living in this thread's apartment
// through the standard automation marshaller, by vtable and by IDispatch, while this thread pumps
// messages. (The marshaller refuses a null by-reference pointer itself, so the calls pass flags.)
TEST_F(ModuleTest, CallsFromTheMultithreadedApartment) {
  auto queue = create<_QueueDBL>(CLSID_QueueDBL);
  IStream* stream = nullptr;
  // The interface pointer may not be used directly in another apartment. The stream carries it
  // across, and the unmarshalling call on the other thread releases the stream, so it is not
  // released here.
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID__QueueDBL, queue.Get(), &stream), S_OK);
  std::vector<HRESULT> steps;  // the calls that must succeed, in order
  HRESULT remove_fail = S_OK, invoke_fail = S_OK;
  LONG count = -1;
  ::testing::AssertionResult excep = ::testing::AssertionFailure() << "no call by name was made";
  bool same_element = false;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread mta([&] {
    steps.push_back(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
      // This scope releases the proxies before CoUninitialize() closes the thread's apartment.
      ComPtr<_QueueDBL> q;
      const HRESULT unmarshalled =
          CoGetInterfaceAndReleaseStream(stream, IID__QueueDBL, reinterpret_cast<void**>(q.GetAddressOf()));
      steps.push_back(unmarshalled);
      if (SUCCEEDED(unmarshalled)) {
        auto e = Element::make(1);
        IDispatch* item = e.Get();
        LONG tail = 0, head = 1;
        steps.push_back(q->Add(&item, &tail));
        steps.push_back(q->Add(&item, &head));
        steps.push_back(q->get_Count(&count));
        ComPtr<IDispatch> back;
        steps.push_back(q->get_FirstElement(back.GetAddressOf()));
        // The element lives on this thread and was marshalled to the queue's apartment. Coming
        // home it must be the original pointer, not a proxy to a proxy.
        same_element = back.Get() == e.Get();
        back.Reset();
        steps.push_back(q->put_Count(5));
        steps.push_back(q->Remove(&head));
        steps.push_back(q->Remove(&head));
        // Two elements were added, so two removals succeed and the third fails; put_Count(5) added
        // nothing that could be removed.
        remove_fail = q->Remove(&head);
        ComPtr<IDispatch> disp;
        steps.push_back(q.As(&disp));
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXCEPINFO ex{};
        invoke_fail = disp->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &ex, nullptr);
        // Read before the strings are freed, which is the caller's duty after Invoke.
        excep = library_exception(ex, static_cast<HRESULT>(0x800A005B));
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrHelpFile);
      }
    }
    CoUninitialize();
    SetEvent(done);
  });
  // Calls into this apartment arrive as messages, so a bare join() would deadlock. With one
  // handle, WAIT_OBJECT_0 + 1 means input is waiting; the inner loop empties the queue because a
  // later wait does not wake for messages it has already reported.
  while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  mta.join();
  CloseHandle(done);
  queue.Reset();
  // Ten entries: CoInitializeEx, unmarshalling, two Add, get_Count, get_FirstElement, put_Count,
  // two Remove and the query for IDispatch. A failed unmarshalling leaves two, so skipped calls
  // cannot pass unnoticed.
  EXPECT_EQ(steps, std::vector<HRESULT>(10, S_OK));
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(same_element) << "the element comes back as the object that was added";
  EXPECT_EQ(remove_fail, static_cast<HRESULT>(0x800A005B));
  EXPECT_EQ(invoke_fail, DISP_E_EXCEPTION);
  EXPECT_TRUE(excep) << "what the marshaller brings back of the EXCEPINFO";
}

}  // namespace
}  // namespace test

// Load and unload cycles of the registered module, as a host that frees idle libraries drives
// them: whatever a load takes from the process (thread-local slots, handles, memory) goes back at
// unload.
#include "tests/support.h"

#include <thread>
#include <vector>

namespace test {
namespace {

class UnloadTest : public LibraryTest {};

// One use of the module that reaches what a load sets up lazily: the type library behind
// IDispatch, a teardown that releases elements, a client chain deep enough that its destructions
// wait in the per-thread queue, and the pools of a second thread that ended while a queue it made
// was still alive (released here afterwards). Then the last reference goes and the host unloads.
void use_and_unload() {
  {
    // Made through this thread's class object: the platform's bookkeeping of which apartment
    // loaded which module stays this thread's.
    ComPtr<IClassFactory> queues;
    ASSERT_EQ(CoGetClassObject(CLSID_QueueDBL, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(queues.GetAddressOf())),
              S_OK);
    _QueueDBL* left = nullptr;
    std::thread([&] {
      ComPtr<_QueueDBL> made;
      ASSERT_EQ(queues->CreateInstance(nullptr, IID__QueueDBL, reinterpret_cast<void**>(made.GetAddressOf())), S_OK);
      auto e = Element::make(2);
      IDispatch* item = e.Get();
      LONG tail = 0;
      for (int i = 0; i < 10; ++i) EXPECT_EQ(made->Add(&item, &tail), S_OK);
      left = made.Detach();
    }).join();
    ASSERT_TRUE(left);
    left->Release();
  }
  {
    auto q = create<_QueueDBL>(CLSID_QueueDBL);
    ASSERT_TRUE(q);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(q->GetTypeInfo(0, 0, info.GetAddressOf()), S_OK);
    info.Reset();
    auto e = Element::make(1);
    IDispatch* item = e.Get();
    ASSERT_EQ(q->Add(&item, nullptr), S_OK);

    ComPtr<IClassFactory> items;
    ASSERT_EQ(CoGetClassObject(CLSID_QueueDBLItem, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(items.GetAddressOf())),
              S_OK);
    ComPtr<_QueueDBLItem> head;
    ASSERT_EQ(items->CreateInstance(nullptr, IID__QueueDBLItem, reinterpret_cast<void**>(head.GetAddressOf())), S_OK);
    _QueueDBLItem* tail = head.Get();
    for (int i = 0; i < 100; ++i) {
      ComPtr<_QueueDBLItem> next;
      ASSERT_EQ(items->CreateInstance(nullptr, IID__QueueDBLItem, reinterpret_cast<void**>(next.GetAddressOf())), S_OK);
      ASSERT_EQ(tail->putref_NextElement(next.Get()), S_OK);
      tail = next.Get();
    }
    ASSERT_EQ(tail->putref_Data(e.Get()), S_OK);
  }
  ASSERT_EQ(Element::live(), 0);
  Element::destroyed().clear();  // keeps its storage: the test's own memory stays level
  CoFreeUnusedLibrariesEx(0, 0);
  ASSERT_EQ(GetModuleHandleW(L"Tarvenix.dll"), nullptr) << "the module did not unload";
}

TEST_F(UnloadTest, ThousandLoadCyclesGiveBackSlotsHandlesAndMemory) {
  // Warm-up: the host's own bookkeeping settles over the first few cycles, and so does that of
  // the counters themselves.
  for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(use_and_unload());
  free_tls_slots();
  handle_count();
  const size_t slots = free_tls_slots(), handles = handle_count(), bytes = heap_bytes(), committed = private_bytes();
  // Checked along the way: a process has about a thousand slots, so a leak of a few per load
  // ends in failing loads long before the last cycle.
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_NO_FATAL_FAILURE(use_and_unload()) << "cycle " << i;
    if (i % 100 != 0) continue;
    ASSERT_EQ(free_tls_slots(), slots) << "thread-local slots kept by unloaded modules, after " << i << " cycles";
    // A handle kept per load would be a hundred by the first check; the one or two a thread of the
    // host's that is still being closed may hold come and go.
    ASSERT_LE(handle_count(), handles + 2) << "handles kept by unloaded modules, after " << i << " cycles";
    ASSERT_EQ(heap_bytes(), bytes) << "memory kept by unloaded modules, after " << i << " cycles";
    // A chunk of the pools kept per load would be 6.4 MiB by the first check.
    ASSERT_LT(private_bytes(), committed + (1u << 20))
        << "pool chunks kept by unloaded modules, after " << i << " cycles";
  }
}

// The module's type library is an automation object: it is let go when the module agrees to be
// unloaded, not at unload under the loader lock; the next client that asks loads it again.
TEST_F(UnloadTest, TypeLibraryIsLetGoWhenTheModuleAgreesToUnload) {
  ComPtr<ITypeLib> lib;
  for (int round = 0; round < 2; ++round) {
    {
      auto q = create<_QueueDBL>(CLSID_QueueDBL);
      ASSERT_TRUE(q);
      ComPtr<ITypeInfo> info;
      ASSERT_EQ(q->GetTypeInfo(0, 0, info.GetAddressOf()), S_OK) << "round " << round;
      UINT index = 0;
      ASSERT_EQ(info->GetContainingTypeLib(lib.ReleaseAndGetAddressOf(), &index), S_OK);
    }
    ASSERT_EQ(can_unload_now(), S_OK);
    lib->AddRef();
    EXPECT_EQ(lib->Release(), 1u) << "the module still holds its type library after agreeing to unload";
  }
}

}  // namespace
}  // namespace test

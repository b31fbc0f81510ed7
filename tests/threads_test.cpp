// Threads that come and go, as a host's pool of apartment threads does: each enters its own
// apartment, makes and releases containers and ends. The module's pools of a thread go when it
// ends, or wait for the next thread while a block of theirs is still in use somewhere; either way
// a thousand of them leave the process as they found it.
#include "tests/support.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace test {
namespace {

class Threads : public LibraryTest {};

// An element any thread may count: interlocked, and every count it ever took is accounted for.
class SharedElement final : public toolkit::StubDispatch<> {
 public:
  LONG refs() const noexcept { return refs_; }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return InterlockedDecrement(&refs_); }

 private:
  volatile LONG refs_ = 1;
};

// The class objects the threads make their containers with, taken once by the test's thread (so
// the platform's per-apartment bookkeeping of loaded modules stays out of the figures).
struct Factories {
  Factories() {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(CoGetClassObject(*kClasses[i], CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                 reinterpret_cast<void**>(of[i].GetAddressOf())),
                S_OK);
    }
  }
  template <class I>
  HRESULT make(int i, ComPtr<I>& out) {
    return of[i] ? of[i]->CreateInstance(nullptr, __uuidof(I), reinterpret_cast<void**>(out.GetAddressOf())) : E_FAIL;
  }
  static constexpr const CLSID* kClasses[4] = {&CLSID_Queue, &CLSID_Stack, &CLSID_QueueDBL, &CLSID_Heap};
  ComPtr<IClassFactory> of[4];
};

// One thread's life: its own apartment, a Queue, a Stack, a QueueDBL and a Heap with elements in
// each, all released but, when `leave` is set, the QueueDBL, which it hands out alive in `*left`.
void live_once(Factories& f, SharedElement* element, bool leave, std::atomic<int>* failures, _QueueDBL** left) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    ++*failures;
    return;
  }
  {
    IDispatch* item = element;
    ComPtr<_Queue> q;
    ComPtr<_Stack> s;
    ComPtr<_QueueDBL> d;
    ComPtr<_Heap> h;
    HRESULT hr = f.make(0, q) | f.make(1, s) | f.make(2, d) | f.make(3, h);
    if (FAILED(hr)) {
      ++*failures;
    } else {
      Bstr key(L"k0000001");
      for (int i = 0; i < 40; ++i) {
        LONG tail = 0;
        float value = static_cast<float>(i % 7);
        BSTR k = key.get();
        _HeapNode* none = nullptr;
        hr |= q->Add(&item);
        hr |= s->Push(&item);
        hr |= d->Add(&item, &tail);
        hr |= h->Add(&item, &value, &k, &none);
        if (none) none->Release();
      }
      if (FAILED(hr)) ++*failures;
      if (leave) *left = d.Detach();
    }
  }
  CoUninitialize();
}

TEST_F(Threads, AThousandThreadsThatMakeAndReleaseContainersLeaveNoGrowth) {
  SharedElement element;
  std::atomic<int> failures{0};
  Factories factories;
  // Eight threads at a time, all with the same element. Every other thread leaves its queue alive
  // when it ends; it is released here, on another thread than the one that made it, and its memory
  // goes back to pools that wait for a later thread to adopt them.
  constexpr int kAtOnce = 8;
  auto cycle = [&](int batch) {
    _QueueDBL* left[kAtOnce] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kAtOnce; ++i) {
      threads.emplace_back(live_once, std::ref(factories), &element, (batch + i) % 2 == 0, &failures, &left[i]);
    }
    for (auto& t : threads) t.join();
    for (_QueueDBL* q : left) {
      if (q) q->Release();
    }
  };
  for (int batch = 0; batch < 100 / kAtOnce; ++batch) cycle(batch);
  free_tls_slots();
  handle_count();
  const size_t slots = free_tls_slots(), handles = handle_count(), bytes = private_bytes();
  for (int batch = 100 / kAtOnce; batch < 1000 / kAtOnce; ++batch) cycle(batch);
  EXPECT_EQ(failures.load(), 0) << "a call of a worker thread failed";
  EXPECT_EQ(element.refs(), 1) << "the element's counts were not each released exactly once";
  EXPECT_EQ(free_tls_slots(), slots) << "thread-local slots kept by ended threads";
  EXPECT_EQ(handle_count(), handles) << "handles kept by ended threads";
  // One 64 KiB chunk kept per ten threads would already be 5.6 MiB.
  EXPECT_LT(private_bytes(), bytes + (1u << 20)) << "memory kept by ended threads: " << (private_bytes() - bytes);
}

}  // namespace
}  // namespace test

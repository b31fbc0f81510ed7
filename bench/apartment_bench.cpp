// What a call across apartments costs: QueueDBL.Count read through the standard marshaller's proxy
// from a thread of the multithreaded apartment, while the object's own thread pumps messages, over
// the same call made directly on the object's thread.
#include <windows.h>
#include <objbase.h>

#include <thread>
#include <vector>

#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "Tarvenix.h"

namespace bench {
namespace {

constexpr int kProxyCalls = 2'000;
constexpr int kDirectCalls = 2'000'000;

// Seconds per call of `calls` reads of Count through a proxy on another thread; this thread pumps
// messages meanwhile, as an apartment thread must.
double proxied(_QueueDBL* q) {
  IStream* stream = nullptr;
  check(CoMarshalInterThreadInterfaceInStream(IID__QueueDBL, q, &stream), "CoMarshalInterThreadInterfaceInStream");
  double seconds = 0;
  HRESULT failed = S_OK;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  require(done != nullptr, "CreateEvent");
  std::thread client([&] {
    check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx (MTA)");
    _QueueDBL* proxy = nullptr;
    check(CoGetInterfaceAndReleaseStream(stream, IID__QueueDBL, reinterpret_cast<void**>(&proxy)),
          "CoGetInterfaceAndReleaseStream");
    LONG n = 0;
    failed |= proxy->get_Count(&n);  // the first call sets up the channel
    const double start = now();
    for (int i = 0; i < kProxyCalls; ++i) failed |= proxy->get_Count(&n);
    seconds = (now() - start) / kProxyCalls;
    proxy->Release();
    CoUninitialize();
    SetEvent(done);
  });
  while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  CloseHandle(done);
  client.join();
  check(failed, "Count through the proxy");
  return seconds;
}

double direct(_QueueDBL* q) {
  HRESULT failed = S_OK;
  LONG n = 0;
  const double start = now();
  for (int i = 0; i < kDirectCalls; ++i) failed |= q->get_Count(&n);
  const double seconds = (now() - start) / kDirectCalls;
  check(failed, "Count");
  return seconds;
}

}  // namespace

void cross_apartment_call() {
  ComPtr<_QueueDBL> q = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
  const std::vector<Spread> s =
      spreads_in_turn(kRounds, true, {[&] { return proxied(q.Get()); }, [&] { return direct(q.Get()); }});
  row("QueueDBL.Count across apartments: through the marshaller's proxy from an MTA thread (vs the same call on "
      "the object's thread)",
      s[0], s[1], duration, "report");
}

}  // namespace bench

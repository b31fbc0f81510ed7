// Memory comes back after a peak: a QueueDBL filled far beyond any steady size and then released
// gives its memory back to the process. Readings, not times: the working set before the fill and
// after the release; and, in a 32-bit process, whether a 512 MB block can be had once a queue
// filled until Add failed is gone.
#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <string>

#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "Tarvenix.h"

namespace bench {
namespace {

constexpr LONG kPeakLinks = 20'000'000;

std::size_t working_set() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  require(K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc) != 0, "GetProcessMemoryInfo");
  return pmc.WorkingSetSize;
}

std::string mib(std::size_t n) { return format("%.1f MiB", static_cast<double>(n) / (1 << 20)); }

LONG count_of(_QueueDBL* q) {
  LONG n = -1;
  check(q->get_Count(&n), "QueueDBL.Count");
  return n;
}

// Adds `element` at the tail up to `limit` times or until Add fails; the HRESULT of the failure.
HRESULT fill(_QueueDBL* q, IDispatch* element, LONG limit) {
  LONG tail = 0;
  for (LONG i = 0; i < limit; ++i) {
    IDispatch* item = element;
    const HRESULT hr = q->Add(&item, &tail);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

void queue_dbl_memory_return() {
  IDispatch* element = make_counted_element();
  {
    ComPtr<_QueueDBL> warm = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
    check(fill(warm.Get(), element, 1000), "QueueDBL.Add");
  }

  const std::size_t before = working_set(), private_before = private_bytes();
  std::size_t peak = 0, after = 0, private_after = 0;
  {
    ComPtr<_QueueDBL> q = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
    check(fill(q.Get(), element, kPeakLinks), "QueueDBL.Add");
    require(count_of(q.Get()) == kPeakLinks, "QueueDBL.Count after the fill");
    peak = working_set();
  }
  after = working_set();
  private_after = private_bytes();
  row("QueueDBL memory return: working set after releasing a 2e7-link queue (vs before filling it)",
      format("%s (peak %s)", mib(after).c_str(), mib(peak).c_str()), mib(before),
      static_cast<double>(after) / static_cast<double>(before), "<= 1.2x");
  row("QueueDBL memory return: private bytes after releasing a 2e7-link queue (vs before filling it)",
      mib(private_after), mib(private_before), static_cast<double>(private_after) / static_cast<double>(private_before),
      "report");

  if (sizeof(void*) == 4) {
    // Until the address space runs out: Add must fail cleanly with "Out of memory", and once the
    // queue and every element are gone a large block must be there to be had again.
    LONG links = 0;
    HRESULT failure = S_OK;
    {
      ComPtr<_QueueDBL> q = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
      failure = fill(q.Get(), element, LONG_MAX);
      links = count_of(q.Get());
    }
    require(failure == E_OUTOFMEMORY, "the fill did not end with Out of memory");
    void* big = std::malloc(512u << 20);
    const bool had = big != nullptr;
    std::free(big);
    row(format("QueueDBL filled until Add fails (%ld links, Out of memory), released: a 512 MB allocation then "
               "succeeds",
               static_cast<long>(links)),
        had ? "yes" : "no", "yes", had ? 1.0 : 0.0, "yes");
  }

  require(counted_refs(element) == 1, "memory return: the element's count did not come back to 1");
  element->Release();
}

}  // namespace bench

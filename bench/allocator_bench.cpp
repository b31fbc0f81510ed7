// Whether a workload slows a later one in the same process: the linear containers' round trip
// measured fresh, before anything else in the process has allocated, then again after a million
// Heap entries (random values, 8-character keys) were added and drained, which leaves the
// allocator holding whatever the tree's nodes and keys gave back.
//
// Fresh rounds can only come before the drain, so the rounds of each side run back to back (all
// fresh rounds, the drain, all later rounds), each side still shown as its minimum and median.
#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "bench/linear_work.h"
#include "bench/tree_work.h"
#include "Tarvenix.h"

namespace bench {
namespace {

constexpr int kElements = 1'000'000;
constexpr int kHeapEntries = 1'000'000;

void heap_fill_and_drain(IDispatch* element) {
  const Entries e(kHeapEntries);
  double fill = 0, emptied = 0;
  fill_and_drain<HeapKind>(element, e, &fill, &emptied);
}

template <class Round>
Spread rounds(Round round) {
  std::vector<double> t;
  for (int r = 0; r < kRounds; ++r) t.push_back(round() / kElements);
  return spread(std::move(t));
}

}  // namespace

void queue_after_heap_drain() {
  IDispatch* element = make_counted_element();
  auto round = [&] {
    ComPtr<_Queue> q = create<_Queue>(CLSID_Queue, "CoCreateInstance(Queue)");
    return queue_add_retrieve(q.Get(), element, kElements);
  };
  const Spread fresh = rounds(round);
  heap_fill_and_drain(element);
  const Spread after = rounds(round);
  require(counted_refs(element) == 1, "the element's count did not come back to 1");
  element->Release();
  row("Queue vtable: Add + Retrieve 1e6, after a 1e6-entry Heap drain (vs fresh, same process)", after, fresh,
      duration, "<= 1.2x");
}

void queue_dbl_after_heap_drain() {
  IDispatch* element = make_counted_element();
  auto round = [&] {
    ComPtr<_QueueDBL> q = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
    return queue_dbl_add_first_remove(q.Get(), element, kElements);
  };
  const Spread fresh = rounds(round);
  heap_fill_and_drain(element);
  const Spread after = rounds(round);
  require(counted_refs(element) == 1, "the element's count did not come back to 1");
  element->Release();
  row("QueueDBL vtable: Add tail + FirstElement + Remove head 1e6, after a 1e6-entry Heap drain (vs fresh, "
      "same process)",
      after, fresh, duration, "report");
}

}  // namespace bench

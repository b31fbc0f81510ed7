// Whether a workload slows a later one in the same process: the linear containers' round trip
// measured fresh, before anything else in the process has allocated, then again after a million
// Heap entries (random values, 8-character keys) were added and drained, which leaves the
// allocator holding whatever the tree's nodes and keys gave back.
//
// Fresh rounds can only come before the drain, so the rounds of each side run back to back (all
// fresh rounds, the drain, all later rounds), each side still shown as its minimum and median. A
// std::deque of counted references takes its turn in every round beside the Queue, so that its row
// tells a slowdown of the process heap from one of the library's own.
#include <deque>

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

// Rounds of the container's work and of the deque's, in turn; seconds per element of each.
template <class Round>
std::vector<Spread> rounds(IDispatch* element, Round round) {
  return spreads_in_turn(kRounds, false,
                         {
                             [&] { return round() / kElements; },
                             [&] {
                               std::deque<IDispatch*> d;
                               const double start = now();
                               for (int i = 0; i < kElements; ++i) {
                                 element->AddRef();
                                 d.push_back(element);
                               }
                               for (int i = 0; i < kElements; ++i) {
                                 IDispatch* first = d.front();
                                 first->AddRef();
                                 d.pop_front();
                                 first->Release();
                                 first->Release();
                               }
                               return (now() - start) / kElements;
                             },
                         });
}

void deque_row(const std::vector<Spread>& after, const std::vector<Spread>& fresh) {
  row("  std::deque of counted references 1e6 in, 1e6 out, after the same drain (vs fresh, same process)", after[1],
      fresh[1], duration, "report");
}

}  // namespace

void queue_after_heap_drain() {
  IDispatch* element = make_counted_element();
  auto round = [&] {
    ComPtr<_Queue> q = create<_Queue>(CLSID_Queue, "CoCreateInstance(Queue)");
    return queue_add_retrieve(q.Get(), element, kElements);
  };
  const std::vector<Spread> fresh = rounds(element, round);
  heap_fill_and_drain(element);
  const std::vector<Spread> after = rounds(element, round);
  require(counted_refs(element) == 1, "the element's count did not come back to 1");
  element->Release();
  row("Queue vtable: Add + Retrieve 1e6, after a 1e6-entry Heap drain (vs fresh, same process)", after[0], fresh[0],
      duration, "<= 1.2x");
  deque_row(after, fresh);
}

void queue_dbl_after_heap_drain() {
  IDispatch* element = make_counted_element();
  auto round = [&] {
    ComPtr<_QueueDBL> q = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
    return queue_dbl_add_first_remove(q.Get(), element, kElements);
  };
  const std::vector<Spread> fresh = rounds(element, round);
  heap_fill_and_drain(element);
  const std::vector<Spread> after = rounds(element, round);
  require(counted_refs(element) == 1, "the element's count did not come back to 1");
  element->Release();
  row("QueueDBL vtable: Add tail + FirstElement + Remove head 1e6, after a 1e6-entry Heap drain (vs fresh, "
      "same process)",
      after[0], fresh[0], duration, "report");
  deque_row(after, fresh);
}

}  // namespace bench

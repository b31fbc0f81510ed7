// Stack and Queue through the vtable: a million elements in, then all of them out, against the
// std:: container a C++ program would use for the same job, with the same counts on the element;
// and what a Queue element costs in memory.
#include <deque>
#include <vector>

#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "bench/linear_work.h"
#include "Tarvenix.h"

namespace bench {
namespace {

// Runs library containers and std:: containers through the same work on one shared counted
// element. Each benchmark first proves a single round trip, or for the memory figure warms the
// run-time up, then hands spreads_in_turn two closures, library first and baseline second, so
// indexes 0 and 1 of the result keep that order for row. The timed containers outlive the rounds,
// so a round has to leave its container empty for the next one. At the end the containers go
// first, and then the element's count must be back at 1, which shows that references taken and
// released balance.
constexpr int kElements = 1'000'000;

template <class I>
LONG count_of(I* container, const char* what) {
  // Starts at -1 so that a call that succeeds without writing a count cannot pass for an empty
  // container.
  LONG n = -1;
  check(container->get_Count(&n), what);
  return n;
}

// The queue and the stack keep counted references: the baselines hold theirs the same way, the
// container's own count taken on insert; on removal a count for the caller, the container's
// released, the caller's released.
double vector_push_pop(std::vector<IDispatch*>& v, IDispatch* element, int n) {
  const double start = now();
  for (int i = 0; i < n; ++i) {
    element->AddRef();
    v.push_back(element);
  }
  for (int i = 0; i < n; ++i) {
    IDispatch* top = v.back();
    top->AddRef();
    // pop_back keeps the capacity and stack_vtable passes the same vector again, so growth is paid
    // in the first round and later rounds push into memory already there.
    v.pop_back();
    // Two releases for two counts, the container's and the caller's. From a count of 1, a million
    // pushes reach 1,000,001; a pop then adds one and drops two, so the loop ends at 1 again.
    top->Release();
    top->Release();
  }
  return now() - start;
}

double deque_add_retrieve(std::deque<IDispatch*>& d, IDispatch* element, int n) {
  const double start = now();
  for (int i = 0; i < n; ++i) {
    element->AddRef();
    d.push_back(element);
  }
  for (int i = 0; i < n; ++i) {
    IDispatch* first = d.front();
    // Counted before pop_front, in the order a Retrieve has to work: the caller's reference exists
    // before the container's is given up.
    first->AddRef();
    d.pop_front();
    first->Release();
    first->Release();
  }
  return now() - start;
}

}  // namespace

double queue_add_retrieve(_Queue* q, IDispatch* element, int n) {
  const double start = now();
  // Collects the results without a branch in the timed loop. A failed HRESULT has its top bit set
  // and OR never clears it, so one failure among a million calls survives to the check. The other
  // bits may be a mixture: 0x8007000E | 0x80004005 gives 0x8007400F, which is neither code.
  HRESULT failed = S_OK;
  for (int i = 0; i < n; ++i) {
    // Add takes the address of a pointer, so it gets a copy made for this pass and the caller's
    // own variable stays out of reach.
    IDispatch* p = element;
    failed |= q->Add(&p);
  }
  for (int i = 0; i < n; ++i) {
    IDispatch* first = nullptr;
    failed |= q->Retrieve(&first);
    // A failed Retrieve may leave this null; the loop carries on and the failure is reported after
    // the clock has stopped.
    if (first) first->Release();
  }
  const double t = now() - start;
  check(failed, "a timed Queue call");
  require(count_of(q, "Queue.Count") == 0, "Queue not empty after the retrieves");
  return t;
}

double deque_memory_round(std::vector<std::deque<IDispatch*>>& rounds, IDispatch* element, int n) {
  rounds.emplace_back();
  std::deque<IDispatch*>& d = rounds.back();
  // Read after emplace_back, so that setting up the deque object stays out of the figure and the
  // growth is that of its elements.
  const std::size_t before = private_bytes();
  for (int i = 0; i < n; ++i) {
    element->AddRef();
    d.push_back(element);
  }
  // Growth of 8,000,000 bytes over 1,000,000 elements gives 8.0. The references stay held on
  // return; release_deques must drop them.
  return static_cast<double>(private_bytes() - before) / n;
}

void release_deques(std::vector<std::deque<IDispatch*>>& rounds) {
  for (auto& d : rounds) {
    // The deques hold raw pointers, whose destruction releases nothing, so the counts have to be
    // given back before clear.
    for (IDispatch* p : d) p->Release();
  }
  rounds.clear();
}

double queue_dbl_add_first_remove(_QueueDBL* q, IDispatch* element, int n) {
  const double start = now();
  HRESULT failed = S_OK;
  for (int i = 0; i < n; ++i) {
    LONG at_tail = 0;
    failed |= q->Add(&element, &at_tail);
  }
  for (int i = 0; i < n; ++i) {
    IDispatch* head = nullptr;
    failed |= q->get_FirstElement(&head);
    // FirstElement reads without removing, so the reference it hands out is dropped here and the
    // link itself goes with the Remove below.
    if (head) head->Release();
    LONG at_head = 1;
    failed |= q->Remove(&at_head);
  }
  const double t = now() - start;
  check(failed, "a timed QueueDBL call");
  require(count_of(q, "QueueDBL.Count") == 0, "QueueDBL not empty after the drain");
  return t;
}

void stack_vtable() {
  IDispatch* element = make_counted_element();
  ComPtr<_Stack> s = create<_Stack>(CLSID_Stack, "CoCreateInstance(Stack)");

  // One round trip checked on its own first: the element comes back, and the stack is empty.
  IDispatch* pushed = element;
  check(s->Push(&pushed), "Stack.Push");
  IDispatch* popped = nullptr;
  check(s->Pop(&popped), "Stack.Pop");
  require(popped == element, "Stack.Pop is not the element pushed");
  // Pop hands its reference to the caller; keeping it would leave the final count at 2.
  popped->Release();
  require(count_of(s.Get(), "Stack.Count") == 0, "Stack.Count after the round trip");

  // Declared outside the closure so that one vector serves all rounds, as the one Stack does.
  std::vector<IDispatch*> v;
  const std::vector<Spread> t =
      spreads_in_turn(kRounds, true,
                      {
                          [&] {
                            const double start = now();
                            HRESULT failed = S_OK;
                            for (int i = 0; i < kElements; ++i) {
                              IDispatch* p = element;
                              failed |= s->Push(&p);
                            }
                            for (int i = 0; i < kElements; ++i) {
                              IDispatch* top = nullptr;
                              failed |= s->Pop(&top);
                              if (top) top->Release();
                            }
                            // Stops the clock before the checks, so get_Count and the error test
                            // cost the figure nothing.
                            const double elapsed = now() - start;
                            check(failed, "a timed Stack call");
                            require(count_of(s.Get(), "Stack.Count") == 0, "Stack not empty after the pops");
                            return elapsed;
                          },
                          [&] { return vector_push_pop(v, element, kElements); },
                      });

  // The Stack has to be gone before the count is read, so that a reference it still held would be
  // released first and what remains is the one from make_counted_element.
  s.Reset();
  require(counted_refs(element) == 1, "Stack: the element's count did not come back to 1");
  element->Release();
  // A round's seconds become seconds per element, push and pop together: 0.02 s over 1e6 elements
  // is 20 ns.
  row("Stack vtable: Push + Pop, 1e6 pushed then popped (vs std::vector of counted references)",
      scaled(t[0], 1.0 / kElements), scaled(t[1], 1.0 / kElements), duration, "<= 1.6x");
}

void queue_vtable() {
  IDispatch* element = make_counted_element();
  ComPtr<_Queue> q = create<_Queue>(CLSID_Queue, "CoCreateInstance(Queue)");

  IDispatch* added = element;
  check(q->Add(&added), "Queue.Add");
  IDispatch* head = nullptr;
  check(q->Retrieve(&head), "Queue.Retrieve");
  require(head == element, "Queue.Retrieve is not the element added");
  head->Release();
  require(count_of(q.Get(), "Queue.Count") == 0, "Queue.Count after the round trip");

  std::deque<IDispatch*> d;
  const std::vector<Spread> t = spreads_in_turn(kRounds, true,
                                                {
                                                    [&] { return queue_add_retrieve(q.Get(), element, kElements); },
                                                    [&] { return deque_add_retrieve(d, element, kElements); },
                                                });

  q.Reset();
  require(counted_refs(element) == 1, "Queue: the element's count did not come back to 1");
  element->Release();
  row("Queue vtable: Add + Retrieve, 1e6 added then retrieved (vs std::deque of counted references)",
      scaled(t[0], 1.0 / kElements), scaled(t[1], 1.0 / kElements), duration, "<= 1.6x");
}

void queue_memory() {
  IDispatch* element = make_counted_element();
  {
    // A first element: whatever the run-time sets up once is not counted against the queue.
    ComPtr<_Queue> warm = create<_Queue>(CLSID_Queue, "CoCreateInstance(Queue)");
    IDispatch* p = element;
    // Released at the end of this block, before the first reading is taken.
    check(warm->Add(&p), "Queue.Add");
  }

  // Every round's containers stay alive until the end, so that no reading reuses the memory of
  // an earlier one and each reading is what its million elements hold.
  std::vector<ComPtr<_Queue>> queues;
  std::vector<std::deque<IDispatch*>> deques;
  // Room for kRounds containers up front keeps these vectors from reallocating, and so from
  // freeing a block a later reading could reuse.
  queues.reserve(kRounds);
  deques.reserve(kRounds);
  const std::vector<Spread> m =
      spreads_in_turn(kRounds, false,
                      {
                          [&] {
                            queues.push_back(create<_Queue>(CLSID_Queue, "CoCreateInstance(Queue)"));
                            _Queue* q = queues.back().Get();
                            // Taken once the Queue exists, so the object's own cost is left out
                            // and only growth during the adds counts.
                            const std::size_t before = private_bytes();
                            HRESULT failed = S_OK;
                            for (int i = 0; i < kElements; ++i) {
                              IDispatch* p = element;
                              failed |= q->Add(&p);
                            }
                            const std::size_t after = private_bytes();
                            check(failed, "Queue.Add");
                            // The division below is by kElements, so the figure holds only if that
                            // many elements really are in the queue.
                            require(count_of(q, "Queue.Count") == kElements, "Queue.Count after the adds");
                            return static_cast<double>(after - before) / kElements;
                          },
                          [&] { return deque_memory_round(deques, element, kElements); },
                      });

  // Both sides still hold a million references per round at this point; all must go before the
  // element's count is compared with 1.
  queues.clear();
  release_deques(deques);
  require(counted_refs(element) == 1, "memory: the element's count did not come back to 1");
  element->Release();
  row("Queue memory per element at 1e6 elements, private bytes (vs std::deque slot)", m[0], m[1], bytes, "<= 8 B");
}

}  // namespace bench

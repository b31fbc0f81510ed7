// Stack and Queue through the vtable: a million elements in, then all of them out, against the
// std:: container a C++ program would use for the same job, with the same counts on the element.
#include <deque>
#include <vector>

#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "Tarvenix.h"

namespace bench {
namespace {

constexpr int kElements = 1'000'000;
constexpr int kReps = 3;

template <class I>
LONG count_of(I* container, const char* what) {
  LONG n = -1;
  check(container->get_Count(&n), what);
  return n;
}

}  // namespace

void stack_vtable() {
  IDispatch* element = make_counted_element();
  ComPtr<_Stack> s = create<_Stack>(CLSID_Stack, "CoCreateInstance(Stack)");

  // One round trip checked on its own first: the element comes back, and the stack is empty.
  IDispatch* pushed = element;
  check(s->Push(&pushed), "Stack.Push");
  IDispatch* popped = nullptr;
  check(s->Pop(&popped), "Stack.Pop");
  require(popped == element, "Stack.Pop is not the element pushed");
  popped->Release();
  require(count_of(s.Get(), "Stack.Count") == 0, "Stack.Count after the round trip");

  // Push all, then pop all; the client lets go of each popped element.
  const double library = best_of(kReps, [&] {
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
    const double t = now() - start;
    check(failed, "a timed Stack call");
    return t;
  });
  require(count_of(s.Get(), "Stack.Count") == 0, "Stack not empty after the pops");

  // The same counts in a std::vector: the stack's own count on push; on pop a count for the
  // caller, the container's released, the caller's released.
  std::vector<IDispatch*> v;
  const double vector = best_of(kReps, [&] {
    const double start = now();
    for (int i = 0; i < kElements; ++i) {
      element->AddRef();
      v.push_back(element);
    }
    for (int i = 0; i < kElements; ++i) {
      IDispatch* top = v.back();
      top->AddRef();
      v.pop_back();
      top->Release();
      top->Release();
    }
    return now() - start;
  });

  s.Reset();
  require(counted_refs(element) == 1, "Stack: the element's count did not come back to 1");
  element->Release();
  row("Stack vtable: Push + Pop, 1e6 pushed then popped (vs std::vector)", duration(library / kElements),
      duration(vector / kElements), library / vector, "<= 2.0x");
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

  const double library = best_of(kReps, [&] {
    const double start = now();
    HRESULT failed = S_OK;
    for (int i = 0; i < kElements; ++i) {
      IDispatch* p = element;
      failed |= q->Add(&p);
    }
    for (int i = 0; i < kElements; ++i) {
      IDispatch* first = nullptr;
      failed |= q->Retrieve(&first);
      if (first) first->Release();
    }
    const double t = now() - start;
    check(failed, "a timed Queue call");
    return t;
  });
  require(count_of(q.Get(), "Queue.Count") == 0, "Queue not empty after the retrieves");

  std::deque<IDispatch*> d;
  const double deque = best_of(kReps, [&] {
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
    return now() - start;
  });

  // The queue keeps the last retrieved element until the next Add or its own end.
  q.Reset();
  require(counted_refs(element) == 1, "Queue: the element's count did not come back to 1");
  element->Release();
  row("Queue vtable: Add + Retrieve, 1e6 added then retrieved (vs std::deque)", duration(library / kElements),
      duration(deque / kElements), library / deque, "<= 2.5x");
}

}  // namespace bench

// QueueDBL figures: the vtable round trip against a std::deque of counted references, late binding
// against oleaut32's ITypeInfo, and the memory a link costs.
#include <deque>

#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "bench/late_binding.h"
#include "Tarvenix.h"

namespace bench {
namespace {

constexpr int kElements = 1'000'000;
constexpr int kReps = 3;

constexpr DISPID kCount = 1;
constexpr DISPID kAdd = 4;

LONG count_of(_QueueDBL* q) {
  LONG n = -1;
  check(q->get_Count(&n), "QueueDBL.Count");
  return n;
}

void drain(_QueueDBL* q) {
  while (count_of(q) > 0) check(q->Remove(nullptr), "QueueDBL.Remove");
}

}  // namespace

void queue_dbl_vtable() {
  IDispatch* element = make_counted_element();
  ComPtr<_QueueDBL> q = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");

  // One element of each round trip checked on its own first: it comes back out at the head.
  LONG tail = 0;
  check(q->Add(&element, &tail), "QueueDBL.Add");
  IDispatch* first = nullptr;
  check(q->get_FirstElement(&first), "QueueDBL.FirstElement");
  require(first == element, "QueueDBL.FirstElement is not the element added");
  first->Release();
  check(q->Remove(nullptr), "QueueDBL.Remove");
  require(count_of(q.Get()) == 0, "QueueDBL.Count after the round trip");

  // Add all at the tail, then drain from the head: FirstElement, its release, Remove.
  const double library = best_of(kReps, [&] {
    const double start = now();
    HRESULT failed = S_OK;
    for (int i = 0; i < kElements; ++i) {
      LONG at_tail = 0;
      failed |= q->Add(&element, &at_tail);
    }
    for (int i = 0; i < kElements; ++i) {
      IDispatch* head = nullptr;
      failed |= q->get_FirstElement(&head);
      if (head) head->Release();
      LONG at_head = 1;
      failed |= q->Remove(&at_head);
    }
    const double t = now() - start;
    check(failed, "a timed QueueDBL call");
    return t;
  });
  require(count_of(q.Get()) == 0, "QueueDBL not empty after the drain");

  // The same counts on the same element, in a std::deque of references.
  std::deque<IDispatch*> d;
  const double deque = best_of(kReps, [&] {
    const double start = now();
    for (int i = 0; i < kElements; ++i) {
      element->AddRef();
      d.push_back(element);
    }
    for (int i = 0; i < kElements; ++i) {
      IDispatch* head = d.front();
      head->AddRef();
      head->Release();
      d.front()->Release();
      d.pop_front();
    }
    return now() - start;
  });

  q.Reset();
  require(counted_refs(element) == 1, "the element's count did not come back to 1");
  element->Release();
  row("QueueDBL vtable: Add tail + FirstElement + Remove head, 1e6 (vs std::deque)",
      duration(library / kElements), duration(deque / kElements), library / deque, "<= 2.0x");
}

void queue_dbl_late_binding() {
  IDispatch* element = make_counted_element();
  ComPtr<_QueueDBL> q = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
  ComPtr<ITypeInfo> info = vtable_type_info(q.Get());

  compare_ids_of_names("GetIDsOfNames(\"Count\") (vs ITypeInfo::GetIDsOfNames)", "<= 0.2x", q.Get(),
                       info.Get(), L"Count");

  // Count on a queue of three.
  for (int i = 0; i < 3; ++i) {
    LONG tail = 0;
    check(q->Add(&element, &tail), "QueueDBL.Add");
  }
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  InvokeCase count{};
  count.figure = "Invoke Count get (vs ITypeInfo::Invoke)";
  count.target = "<= 0.1x";
  count.object = q.Get();
  count.instance = static_cast<_QueueDBL*>(q.Get());
  count.info = info.Get();
  count.id = kCount;
  count.flags = DISPATCH_PROPERTYGET;
  count.params = &none;
  count.wants_result = true;
  count.verify = [](const char* path, const VARIANT& r) {
    require(V_VT(&r) == VT_I4 && V_I4(&r) == 3, path);
  };
  compare_invoke(count);
  drain(q.Get());

  // Add (element, 0) at the tail, in batches on an emptied queue.
  VARIANT args[2];  // in reverse order: the flag, then the element
  V_VT(&args[0]) = VT_I4;
  V_I4(&args[0]) = 0;
  V_VT(&args[1]) = VT_DISPATCH;
  V_DISPATCH(&args[1]) = element;
  DISPPARAMS add_params = {args, nullptr, 2, 0};
  InvokeCase add{};
  add.figure = "Invoke Add(element, 0) (vs ITypeInfo::Invoke)";
  add.target = "<= 0.1x";
  add.object = q.Get();
  add.instance = static_cast<_QueueDBL*>(q.Get());
  add.info = info.Get();
  add.id = kAdd;
  add.flags = DISPATCH_METHOD;
  add.params = &add_params;
  add.wants_result = false;
  add.batch = 1000;
  add.batches = 100;
  add.slow_batches = 20;
  add.reset = [&] { drain(q.Get()); };
  add.verify = [&](const char* path, const VARIANT&) {
    require(count_of(q.Get()) == 1, path);
    IDispatch* last = nullptr;
    check(q->get_LastElement(&last), "QueueDBL.LastElement");
    require(last == element, path);
    last->Release();
    require(V_VT(&args[1]) == VT_DISPATCH && V_DISPATCH(&args[1]) == element, path);
  };
  compare_invoke(add);

  q.Reset();
  require(counted_refs(element) == 1, "late binding: the element's count did not come back to 1");
  element->Release();
}

void queue_dbl_memory() {
  IDispatch* element = make_counted_element();
  ComPtr<_QueueDBL> q = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
  LONG tail = 0;
  check(q->Add(&element, &tail), "QueueDBL.Add");  // a first link: the run-time's one-time state
  check(q->Remove(nullptr), "QueueDBL.Remove");

  // The deque is measured first and kept, so the queue's links cannot reuse its memory.
  const std::size_t before_deque = private_bytes();
  std::deque<IDispatch*> d;
  for (int i = 0; i < kElements; ++i) {
    element->AddRef();
    d.push_back(element);
  }
  const std::size_t after_deque = private_bytes();

  const std::size_t before_queue = private_bytes();
  HRESULT failed = S_OK;
  for (int i = 0; i < kElements; ++i) failed |= q->Add(&element, &tail);
  check(failed, "QueueDBL.Add");
  const std::size_t after_queue = private_bytes();
  require(count_of(q.Get()) == kElements, "QueueDBL.Count after the adds");

  q.Reset();
  for (IDispatch* p : d) p->Release();
  d.clear();
  require(counted_refs(element) == 1, "memory: the element's count did not come back to 1");
  element->Release();

  const double per_link = static_cast<double>(after_queue - before_queue) / kElements;
  const double per_slot = static_cast<double>(after_deque - before_deque) / kElements;
  row("memory per link at 1e6 elements, private bytes (vs std::deque slot)", format("%.1f B", per_link),
      format("%.1f B", per_slot), per_link / per_slot, "<= 32 B");
}

}  // namespace bench

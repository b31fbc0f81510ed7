// QueueDBL figures: the vtable round trip against a std::deque of counted references, late binding
// in a script engine's shape against oleaut32's ITypeInfo, and the memory a link costs.
#include <deque>

#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "bench/late_binding.h"
#include "bench/linear_work.h"
#include "Tarvenix.h"

namespace bench {
namespace {

constexpr int kElements = 1'000'000;
constexpr DISPID kAdd = 4;

LONG count_of(_QueueDBL* q) {
  LONG n = -1;
  check(q->get_Count(&n), "QueueDBL.Count");
  return n;
}

void drain(_QueueDBL* q) {
  while (count_of(q) > 0) check(q->Remove(nullptr), "QueueDBL.Remove");
}

VARIANT by_reference(VARIANT* target) {
  VARIANT v;
  V_VT(&v) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&v) = target;
  return v;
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

  // The same counts on the same element, in a std::deque of references.
  std::deque<IDispatch*> d;
  const std::vector<Spread> t =
      spreads_in_turn(kRounds, true,
                      {
                          [&] { return queue_dbl_add_first_remove(q.Get(), element, kElements); },
                          [&] {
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
                          },
                      });

  q.Reset();
  require(counted_refs(element) == 1, "the element's count did not come back to 1");
  element->Release();
  row("QueueDBL vtable: Add tail + FirstElement + Remove head, 1e6 (vs std::deque of counted references)",
      scaled(t[0], 1.0 / kElements), scaled(t[1], 1.0 / kElements), duration, "<= 1.8x");
}

void queue_dbl_late_binding() {
  IDispatch* element = make_counted_element();
  ComPtr<_QueueDBL> q = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
  ComPtr<ITypeInfo> info = vtable_type_info(q.Get());

  compare_ids_of_names("GetIDsOfNames(\"Count\") alone (vs ITypeInfo::GetIDsOfNames)", "<= 0.2x", q.Get(), info.Get(),
                       L"Count");

  // n = q.Count on a queue of three: no arguments, a property read as engines ask for one.
  for (int i = 0; i < 3; ++i) {
    LONG tail = 0;
    check(q->Add(&element, &tail), "QueueDBL.Add");
  }
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ScriptCall count{};
  count.figure = "script-shaped n = q.Count: GetIDsOfNames + Invoke (vs ITypeInfo, same shape)";
  count.target = "<= 0.1x";
  count.object = q.Get();
  count.instance = static_cast<_QueueDBL*>(q.Get());
  count.info = info.Get();
  count.name = L"Count";
  count.flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  count.params = &none;
  count.wants_result = true;
  count.verify = [](const char* path, const VARIANT& r) { require(V_VT(&r) == VT_I4 && V_I4(&r) == 3, path); };
  // What the script-share rows divide by: run.sh takes it from here.
  value("count_call", compare_script_call(count));
  drain(q.Get());

  // q.Add job, 0: both arguments script variables, passed by reference, in reverse order.
  VARIANT job, at_tail;
  V_VT(&job) = VT_DISPATCH;
  V_DISPATCH(&job) = element;
  V_VT(&at_tail) = VT_I4;
  V_I4(&at_tail) = 0;
  VARIANT args[2] = {by_reference(&at_tail), by_reference(&job)};
  DISPPARAMS add_params = {args, nullptr, 2, 0};

  // oleaut32 may refuse a variable for a typed by-reference parameter; it is then given the
  // typed references a compiled client would pass, the nearest it takes.
  IDispatch* job_ref = element;
  LONG flag = 0;
  VARIANT typed[2];
  V_VT(&typed[0]) = VT_BYREF | VT_I4;
  V_I4REF(&typed[0]) = &flag;
  V_VT(&typed[1]) = VT_BYREF | VT_DISPATCH;
  V_DISPATCHREF(&typed[1]) = &job_ref;
  DISPPARAMS typed_params = {typed, nullptr, 2, 0};

  ScriptCall add{};
  add.figure = "script-shaped q.Add job, 0: GetIDsOfNames + Invoke, by-reference variants (vs ITypeInfo";
  add.target = "<= 0.1x";
  add.object = q.Get();
  add.instance = static_cast<_QueueDBL*>(q.Get());
  add.info = info.Get();
  add.name = L"Add";
  add.flags = DISPATCH_METHOD;
  add.params = &add_params;
  add.wants_result = false;
  add.batch = 1000;
  add.batches = 50;
  add.slow_batches = 10;
  add.reset = [&] { drain(q.Get()); };
  add.verify = [&](const char* path, const VARIANT&) {
    require(count_of(q.Get()) == 1, path);
    IDispatch* last = nullptr;
    check(q->get_LastElement(&last), "QueueDBL.LastElement");
    require(last == element, path);
    last->Release();
    require(V_VT(&job) == VT_DISPATCH && V_DISPATCH(&job) == element, path);
    require(job_ref == element && flag == 0, path);
  };
  {
    UINT arg_err = 0;
    const HRESULT hr = info->Invoke(add.instance, kAdd, DISPATCH_METHOD, &add_params, nullptr, nullptr, &arg_err);
    drain(q.Get());
    if (FAILED(hr)) {
      add.type_info_params = &typed_params;
      add.type_info_note =
          format(", typed by-reference arguments: it refuses variables, 0x%08lX)", static_cast<unsigned long>(hr));
    }
  }
  if (!add.type_info_params) add.type_info_note = ", same shape)";
  compare_script_call(add);

  q.Reset();
  require(counted_refs(element) == 1, "late binding: the element's count did not come back to 1");
  element->Release();
}

void queue_dbl_memory() {
  IDispatch* element = make_counted_element();
  {
    ComPtr<_QueueDBL> warm = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
    LONG tail = 0;
    check(warm->Add(&element, &tail), "QueueDBL.Add");  // a first link: the run-time's one-time state
  }

  // Every round's containers stay alive until the end, so that no reading reuses the memory of an
  // earlier one.
  std::vector<ComPtr<_QueueDBL>> queues;
  std::vector<std::deque<IDispatch*>> deques;
  queues.reserve(kRounds);
  deques.reserve(kRounds);
  const std::vector<Spread> m =
      spreads_in_turn(kRounds, false,
                      {
                          [&] {
                            queues.push_back(create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)"));
                            _QueueDBL* q = queues.back().Get();
                            const std::size_t before = private_bytes();
                            HRESULT failed = S_OK;
                            for (int i = 0; i < kElements; ++i) {
                              LONG tail = 0;
                              failed |= q->Add(&element, &tail);
                            }
                            const std::size_t after = private_bytes();
                            check(failed, "QueueDBL.Add");
                            require(count_of(q) == kElements, "QueueDBL.Count after the adds");
                            return static_cast<double>(after - before) / kElements;
                          },
                          [&] { return deque_memory_round(deques, element, kElements); },
                      });

  queues.clear();
  release_deques(deques);
  require(counted_refs(element) == 1, "memory: the element's count did not come back to 1");
  element->Release();
  row("QueueDBL memory per link at 1e6 elements, private bytes (vs std::deque slot)", m[0], m[1], bytes, "<= 32 B");
}

}  // namespace bench

// late_bound.cpp: the same containers as early_bound.cpp, called by name through IDispatch, as a
// script engine calls them: CLSIDFromProgID for the class, GetIDsOfNames for each member, Invoke
// with the arguments in VARIANTs (in reverse order, as DISPPARAMS wants them).
//
// A member that fails through Invoke returns DISP_E_EXCEPTION and fills the EXCEPINFO: source,
// description and the member's own HRESULT in scode. A mistake in the call itself (a name the
// object does not have, a wrong number of arguments) comes back as its DISP_E_* code.
//
// References: a VT_DISPATCH result is the caller's to Release (VariantClear does it); an argument
// stays the caller's.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "job.h"

namespace {

void print_hresult(const wchar_t* what, HRESULT hr) {
  std::wprintf(L"  %ls failed: HRESULT 0x%08lX\n", what, static_cast<unsigned long>(hr));
}

void check(HRESULT hr, const wchar_t* what) {
  if (SUCCEEDED(hr)) return;
  print_hresult(what, hr);
  std::exit(1);
}

// A VARIANT that clears itself.
struct Value : VARIANT {
  Value() { VariantInit(this); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { VariantClear(this); }
};

VARIANT object_arg(IDispatch* object) {  // borrows the caller's reference
  VARIANT v;
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = object;
  return v;
}
VARIANT long_arg(LONG n) {
  VARIANT v;
  V_VT(&v) = VT_I4;
  V_I4(&v) = n;
  return v;
}
VARIANT float_arg(float x) {
  VARIANT v;
  V_VT(&v) = VT_R4;
  V_R4(&v) = x;
  return v;
}
VARIANT string_arg(BSTR text) {  // borrows the caller's string
  VARIANT v;
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = text;
  return v;
}

// Calls `name` on `object` with `args` (left to right) and the kind of call `flags`
// (DISPATCH_METHOD or DISPATCH_PROPERTYGET). The member's failure is printed from its EXCEPINFO.
HRESULT call(IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<VARIANT> args, VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) {
    std::wprintf(L"  GetIDsOfNames(\"%ls\") failed: HRESULT 0x%08lX\n", name, static_cast<unsigned long>(hr));
    return hr;
  }
  VARIANT reversed[8];
  UINT count = 0;
  for (auto it = args.end(); it != args.begin() && count < 8;) reversed[count++] = *--it;
  DISPPARAMS params = {count ? reversed : nullptr, nullptr, count, 0};
  EXCEPINFO exception = {};
  UINT bad_argument = 0;
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &bad_argument);
  if (hr == DISP_E_EXCEPTION) {
    if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    std::wprintf(L"  %ls failed: DISP_E_EXCEPTION; EXCEPINFO: scode 0x%08lX, source \"%ls\", description \"%ls\"\n",
                 name, static_cast<unsigned long>(exception.scode), exception.bstrSource ? exception.bstrSource : L"",
                 exception.bstrDescription ? exception.bstrDescription : L"");
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  } else if (FAILED(hr)) {
    std::wprintf(L"  %ls failed: HRESULT 0x%08lX (argument %u)\n", name, static_cast<unsigned long>(hr), bad_argument);
  }
  return hr;
}

// The same, for a call this program expects to succeed.
void must(IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<VARIANT> args = {},
          VARIANT* result = nullptr) {
  if (FAILED(call(object, name, flags, args, result))) std::exit(1);
}

LONG count_of(IDispatch* container) {
  Value count;
  must(container, L"Count", DISPATCH_PROPERTYGET, {}, &count);
  check(VariantChangeType(&count, &count, 0, VT_I4), L"VariantChangeType");
  return V_I4(&count);
}

const wchar_t* name_of(const VARIANT& element) {
  const Job* job = V_VT(&element) == VT_DISPATCH ? Job::from(V_DISPATCH(&element)) : nullptr;
  return job ? job->name() : L"(not a job)";
}

// CreateObject("Tarvenix.<class>").
IDispatch* create(const wchar_t* progid) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progid, &clsid);
  if (FAILED(hr)) {
    std::wprintf(L"  CLSIDFromProgID(\"%ls\") failed: HRESULT 0x%08lX\n", progid, static_cast<unsigned long>(hr));
    std::exit(1);
  }
  IDispatch* object = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) {
    std::wprintf(L"  CoCreateInstance(\"%ls\") failed: HRESULT 0x%08lX\n", progid, static_cast<unsigned long>(hr));
    std::exit(1);
  }
  return object;
}

// Retrieve hands the queue's reference over to the caller; the queue keeps the element it
// handed out last until the next Add or its own end.
void queue_demo() {
  std::wprintf(L"Tarvenix.Queue\n");
  IDispatch* queue = create(L"Tarvenix.Queue");
  for (const wchar_t* name : {L"print the invoices", L"mail the invoices"}) {
    IDispatch* job = Job::create(name);
    must(queue, L"Add", DISPATCH_METHOD, {object_arg(job)});
    job->Release();
  }
  std::wprintf(L"  Count = %ld\n", count_of(queue));
  while (count_of(queue) > 0) {
    Value job;
    must(queue, L"Retrieve", DISPATCH_METHOD, {}, &job);
    std::wprintf(L"  retrieved \"%ls\"\n", name_of(job));
  }  // VariantClear releases what Retrieve handed out
  std::wprintf(L"  releasing the queue\n");
  queue->Release();
}

void queue_dbl_demo() {
  std::wprintf(L"Tarvenix.QueueDBL\n");
  IDispatch* queue = create(L"Tarvenix.QueueDBL");
  IDispatch* normal = Job::create(L"rebuild the index");
  IDispatch* urgent = Job::create(L"restart the server");
  must(queue, L"Add", DISPATCH_METHOD, {object_arg(normal), long_arg(0)});  // 0: at the tail
  must(queue, L"Add", DISPATCH_METHOD, {object_arg(urgent)});               // omitted: at the head
  normal->Release();
  urgent->Release();
  Value first;
  must(queue, L"FirstElement", DISPATCH_PROPERTYGET, {}, &first);
  std::wprintf(L"  Count = %ld, first \"%ls\"\n", count_of(queue), name_of(first));
  VariantClear(&first);
  must(queue, L"Remove", DISPATCH_METHOD);  // at the head
  std::wprintf(L"  after Remove: Count = %ld; releasing the queue\n", count_of(queue));
  queue->Release();
}

void heap_demo() {
  std::wprintf(L"Tarvenix.Heap\n");
  IDispatch* heap = create(L"Tarvenix.Heap");
  struct {
    const wchar_t* name;
    float priority;
  } const tasks[] = {{L"rotate the logs", 3}, {L"renew the certificate", 1}};
  for (const auto& task : tasks) {
    IDispatch* job = Job::create(task.name);
    BSTR key = SysAllocString(task.name);
    Value node;  // Add's result: always Nothing
    must(heap, L"Add", DISPATCH_METHOD, {object_arg(job), float_arg(task.priority), string_arg(key)}, &node);
    SysFreeString(key);
    job->Release();
  }
  while (count_of(heap) > 0) {
    Value node, key, value, item, deleted;
    must(heap, L"GetLeftMostElement", DISPATCH_METHOD, {}, &node);
    if (V_VT(&node) != VT_DISPATCH || !V_DISPATCH(&node)) std::exit(1);
    must(V_DISPATCH(&node), L"ItemKey", DISPATCH_PROPERTYGET, {}, &key);
    must(V_DISPATCH(&node), L"Value", DISPATCH_PROPERTYGET, {}, &value);
    must(V_DISPATCH(&node), L"Item", DISPATCH_PROPERTYGET, {}, &item);
    must(heap, L"Delete", DISPATCH_METHOD, {key, value}, &deleted);
    check(VariantChangeType(&value, &value, 0, VT_R8), L"VariantChangeType");
    std::wprintf(L"  [%g] \"%ls\" taken out\n", V_R8(&value), name_of(item));
  }

  // Failures on purpose: a member the object does not have, and a member that fails (an empty
  // heap has nothing to search).
  Value none;
  BSTR key = SysAllocString(L"rotate the logs");
  const HRESULT unknown = call(heap, L"Peek", DISPATCH_METHOD, {}, &none);
  const HRESULT empty = call(heap, L"FindInHeap", DISPATCH_METHOD, {float_arg(3), string_arg(key)}, &none);
  SysFreeString(key);
  if (unknown != DISP_E_UNKNOWNNAME || empty != DISP_E_EXCEPTION) {
    std::wprintf(L"  unexpected results: 0x%08lX, 0x%08lX\n", static_cast<unsigned long>(unknown),
                 static_cast<unsigned long>(empty));
    std::exit(1);
  }
  std::wprintf(L"  (both on purpose: a name the heap does not have, and a search of the empty heap)\n");
  heap->Release();
}

}  // namespace

int main() {
  std::wprintf(L"Tarvenix from C++, late bound (%d-bit)\n", static_cast<int>(sizeof(void*) * 8));
  check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), L"CoInitializeEx");
  queue_demo();
  queue_dbl_demo();
  heap_demo();
  CoUninitialize();
  if (Job::alive() != 0) {
    std::wprintf(L"%ld jobs still alive: a reference was not released\n", Job::alive());
    return 1;
  }
  std::wprintf(L"late_bound: done, every job released\n");
  return 0;
}

// early_bound.cpp: Tarvenix from C++ through the interfaces' vtables, with the declarations and
// identifiers of the generated Tarvenix.h.
//
// A Queue, a QueueDBL and a Heap, each made with CoCreateInstance. Every call's HRESULT is
// checked; a failure prints the error info the library set (through ISupportErrorInfo and
// GetErrorInfo). One failure is made on purpose: FindInHeap on an empty Heap.
//
// References, as in any COM client: what a call hands you (an out-parameter: an element, a node,
// a BSTR) is yours to Release (SysFreeString for a BSTR); what you pass in stays yours, and the
// container takes a reference of its own when it keeps it. Each job prints when its last
// reference goes, so the output shows who let go of it.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>

#include "job.h"
#include "Tarvenix.h"

namespace {

// What the thread's error info says about a failed call on `object` through `iid`: source and
// description, read only when the object says the interface sets error info.
void print_error_info(IUnknown* object, REFIID iid) {
  ISupportErrorInfo* support = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)))) return;
  const bool sets_error_info = support->InterfaceSupportsErrorInfo(iid) == S_OK;
  support->Release();
  IErrorInfo* info = nullptr;
  if (!sets_error_info || GetErrorInfo(0, &info) != S_OK || !info) return;
  BSTR source = nullptr, description = nullptr;
  GUID guid = GUID_NULL;
  info->GetSource(&source);
  info->GetDescription(&description);
  info->GetGUID(&guid);
  std::wprintf(L"    error info: source \"%ls\", description \"%ls\"%ls\n", source ? source : L"",
               description ? description : L"", IsEqualGUID(guid, iid) ? L", for the interface called" : L"");
  SysFreeString(source);
  SysFreeString(description);
  info->Release();
}

void print_failure(const wchar_t* what, HRESULT hr, IUnknown* object, REFIID iid) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (text) {  // the system's text ends with a line break
    for (wchar_t* end = text + wcslen(text); end > text && (end[-1] == L'\n' || end[-1] == L'\r');) *--end = 0;
  }
  std::wprintf(L"  %ls failed: HRESULT 0x%08lX%ls%ls%ls\n", what, static_cast<unsigned long>(hr), text ? L" (" : L"",
               text ? text : L"", text ? L")" : L"");
  LocalFree(text);
  print_error_info(object, iid);
}

// Every call goes through here: a failure this program does not expect ends it, with exit status 1.
void check(HRESULT hr, const wchar_t* what, IUnknown* object = nullptr, REFIID iid = GUID_NULL) {
  if (SUCCEEDED(hr)) return;
  print_failure(what, hr, object, iid);
  std::exit(1);
}

template <class Interface>
Interface* create(REFCLSID clsid, REFIID iid, const wchar_t* what) {
  Interface* object = nullptr;
  check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object)), what);
  return object;
}

const wchar_t* name_of(IDispatch* element) {
  const Job* job = Job::from(element);
  return job ? job->name() : L"(not a job)";
}

// A Queue: first in, first out. Add takes a reference of its own; Retrieve hands the queue's
// reference over to the caller. The queue also keeps the element it handed out last until the
// next Add or its own end.
void queue_demo() {
  std::wprintf(L"Queue: first in, first out\n");
  _Queue* queue = create<_Queue>(CLSID_Queue, IID__Queue, L"CoCreateInstance(CLSID_Queue)");
  for (const wchar_t* name : {L"print the invoices", L"mail the invoices", L"file the invoices"}) {
    IDispatch* job = Job::create(name);
    check(queue->Add(&job), L"Queue.Add", queue, IID__Queue);
    job->Release();  // ours; the queue holds its own
  }
  LONG count = 0;
  check(queue->get_Count(&count), L"Queue.Count", queue, IID__Queue);
  std::wprintf(L"  %ld jobs waiting\n", count);
  for (;;) {
    IDispatch* job = nullptr;
    check(queue->Retrieve(&job), L"Queue.Retrieve", queue, IID__Queue);
    if (!job) break;  // an empty queue hands back nothing, and no error
    std::wprintf(L"  retrieved \"%ls\"; releasing it\n", name_of(job));
    job->Release();
  }
  std::wprintf(L"  the queue is empty; releasing the queue, which still held the last job retrieved\n");
  queue->Release();
}

// A QueueDBL: elements go in and out at either end. The end flag of Add and Remove: 1 the head,
// 0 the tail. FirstElement and LastElement hand out a reference of their own.
void queue_dbl_demo() {
  std::wprintf(L"QueueDBL: both ends\n");
  _QueueDBL* queue = create<_QueueDBL>(CLSID_QueueDBL, IID__QueueDBL, L"CoCreateInstance(CLSID_QueueDBL)");
  struct {
    const wchar_t* name;
    LONG end;
  } const arrivals[] = {{L"rebuild the index", 0}, {L"archive the logs", 0}, {L"restart the server", 1}};
  for (const auto& arrival : arrivals) {
    IDispatch* job = Job::create(arrival.name);
    LONG end = arrival.end;
    check(queue->Add(&job, &end), L"QueueDBL.Add", queue, IID__QueueDBL);
    job->Release();
  }
  IDispatch* first = nullptr;
  IDispatch* last = nullptr;
  check(queue->get_FirstElement(&first), L"QueueDBL.FirstElement", queue, IID__QueueDBL);
  check(queue->get_LastElement(&last), L"QueueDBL.LastElement", queue, IID__QueueDBL);
  std::wprintf(L"  first \"%ls\", last \"%ls\"\n", name_of(first), name_of(last));
  first->Release();
  last->Release();
  LONG head = 1, tail = 0;
  std::wprintf(L"  removing at the head, then at the tail\n");
  check(queue->Remove(&head), L"QueueDBL.Remove", queue, IID__QueueDBL);
  check(queue->Remove(&tail), L"QueueDBL.Remove", queue, IID__QueueDBL);
  LONG count = 0;
  check(queue->get_Count(&count), L"QueueDBL.Count", queue, IID__QueueDBL);
  std::wprintf(L"  %ld left; releasing the queue\n", count);
  queue->Release();
}

// A Heap: a tree ordered by Value, with a key per node; the heap holds its nodes, each node its
// element. GetLeftMostElement and FindInHeap hand out a reference on a node (null when there is
// none); Add's result is always null.
void heap_demo() {
  std::wprintf(L"Heap: smallest value first\n");
  _Heap* heap = create<_Heap>(CLSID_Heap, IID__Heap, L"CoCreateInstance(CLSID_Heap)");
  struct {
    const wchar_t* name;
    float priority;
  } const tasks[] = {{L"rotate the logs", 3}, {L"renew the certificate", 1}, {L"back up the database", 2}};
  for (const auto& task : tasks) {
    IDispatch* job = Job::create(task.name);
    float value = task.priority;
    BSTR key = SysAllocString(task.name);
    _HeapNode* node = nullptr;
    check(heap->Add(&job, &value, &key, &node), L"Heap.Add", heap, IID__Heap);
    SysFreeString(key);  // the heap keeps a copy of the key
    if (node) node->Release();
    job->Release();  // the heap's node holds the job now
  }
  for (;;) {
    LONG count = 0;
    check(heap->get_Count(&count), L"Heap.Count", heap, IID__Heap);
    if (count == 0) break;
    _HeapNode* node = nullptr;
    check(heap->GetLeftMostElement(&node), L"Heap.GetLeftMostElement", heap, IID__Heap);
    float value = 0;
    BSTR key = nullptr;
    IDispatch* job = nullptr;
    check(node->get_Value(&value), L"HeapNode.Value", node, IID__HeapNode);
    check(node->get_ItemKey(&key), L"HeapNode.ItemKey", node, IID__HeapNode);
    check(node->get_Item(&job), L"HeapNode.Item", node, IID__HeapNode);
    node->Release();
    VARIANT_BOOL deleted = VARIANT_FALSE;
    check(heap->Delete(key, value, &deleted), L"Heap.Delete", heap, IID__Heap);
    std::wprintf(L"  [%g] \"%ls\" %ls; releasing it\n", static_cast<double>(value), name_of(job),
                 deleted ? L"taken out of the heap" : L"NOT deleted");
    SysFreeString(key);
    job->Release();  // the heap let go of its node: this was the last reference
    if (!deleted) std::exit(1);
  }

  // An empty heap hands back no leftmost node, and no error.
  _HeapNode* none = nullptr;
  check(heap->GetLeftMostElement(&none), L"Heap.GetLeftMostElement", heap, IID__Heap);
  std::wprintf(L"  the heap is empty: GetLeftMostElement hands back %ls\n", none ? L"a node" : L"null");
  if (none) std::exit(1);

  // The failure on purpose: an empty heap has nothing to search, and says so.
  float value = 3;
  BSTR key = SysAllocString(L"rotate the logs");
  _HeapNode* found = nullptr;
  const HRESULT hr = heap->FindInHeap(&value, &key, &found);
  SysFreeString(key);
  if (SUCCEEDED(hr)) {
    std::wprintf(L"  Heap.FindInHeap on the empty heap succeeded, which it must not\n");
    std::exit(1);
  }
  std::wprintf(L"  (on purpose) FindInHeap on the empty heap:\n");
  print_failure(L"Heap.FindInHeap", hr, heap, IID__Heap);
  heap->Release();
}

}  // namespace

int main() {
  std::wprintf(L"Tarvenix from C++, early bound (%d-bit)\n", static_cast<int>(sizeof(void*) * 8));
  check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), L"CoInitializeEx");
  queue_demo();
  queue_dbl_demo();
  heap_demo();
  CoUninitialize();
  if (Job::alive() != 0) {
    std::wprintf(L"%ld jobs still alive: a reference was not released\n", Job::alive());
    return 1;
  }
  std::wprintf(L"early_bound: done, every job released\n");
  return 0;
}

// The thread's error info as a careful client sees it: a member that fails sets it once, for the
// interface the client called; Release leaves it alone; a dispatch error returned straight from
// Invoke or GetIDsOfNames sets none; a failure passed on from a client's own node carries that
// node's error info or the library's own, never an older one left on the thread.
#include "tests/tree_support.h"

#include <functional>
#include <string>
#include <vector>

#include "frame/memory.h"

namespace test {
namespace {

constexpr HRESULT kNotSet = static_cast<HRESULT>(0x800A005B);

// Error info that a client left pending before a call.
ComPtr<IErrorInfo> make_info(const wchar_t* description) {
  ComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetSource(const_cast<LPOLESTR>(L"client"));
  ComPtr<IErrorInfo> info;
  EXPECT_EQ(create.As(&info), S_OK);
  return info;
}

// What is on the thread now: taken, so it is gone afterwards.
struct Pending {
  ComPtr<IErrorInfo> info;
  std::wstring description, source;
  GUID iid = GUID_NULL;
  static Pending take() {
    Pending p;
    if (GetErrorInfo(0, p.info.GetAddressOf()) != S_OK || !p.info) return p;
    BSTR d = nullptr, s = nullptr;
    p.info->GetDescription(&d);
    p.info->GetSource(&s);
    p.info->GetGUID(&p.iid);
    p.description = d ? d : L"";
    p.source = s ? s : L"";
    SysFreeString(d);
    SysFreeString(s);
    return p;
  }
};

void add(_Heap* h, float v, const wchar_t* key, IDispatch* obj = nullptr) {
  Bstr k(key);
  ComPtr<_HeapNode> none;
  ASSERT_EQ(h->Add(&obj, &v, k.address(), none.GetAddressOf()), S_OK);
}

// A node of the client's own, value 5.
ComPtr<ClientHeapNode> client_node() {
  ComPtr<ClientHeapNode> p;
  p.Attach(new ClientHeapNode(5, "top"));
  return p;
}

// A Heap whose top is a client's node, with two library nodes below it.
ComPtr<_Heap> heap_over_client_node(ClientHeapNode* top) {
  auto h = create<_Heap>(CLSID_Heap);
  EXPECT_EQ(h->putref_TopNode(top), S_OK);
  EXPECT_EQ(h->put_Count(1), S_OK);
  add(h.Get(), 3, L"l");
  add(h.Get(), 8, L"r");
  return h;
}

class ErrorInfo : public LibraryTest {};

// Release, with whatever its teardown does (a Count that is wrong, nodes of the client's that the
// teardown calls, elements), leaves pending error info exactly as it was, and sets none.
TEST_F(ErrorInfo, ReleaseLeavesTheCallersErrorInfoAlone) {
  struct Case {
    const char* what;
    std::function<ComPtr<IUnknown>()> make;
  };
  const std::vector<Case> cases = {
      {"Heap whose Count is larger than its tree",
       [] {
         auto h = create<_Heap>(CLSID_Heap);
         add(h.Get(), 1, L"a", Element::make(1).Get());  // the tree holds the only count
         EXPECT_EQ(h->put_Count(5), S_OK);
         return ComPtr<IUnknown>(h);
       }},
      {"Heap2 with entries",
       [] {
         auto h = create<_Heap2>(CLSID_Heap2);
         for (float v : {2.f, 1.f, 3.f}) {
           ComPtr<Element> e = Element::make(static_cast<int>(v));
           IDispatch* o = e.Get();
           Bstr k(L"k");
           ComPtr<_HeapNode2> none;
           EXPECT_EQ(h->Add(&o, &v, k.address(), none.GetAddressOf()), S_OK);
         }
         return ComPtr<IUnknown>(h);
       }},
      {"Heap over a client's node", [] { return ComPtr<IUnknown>(heap_over_client_node(client_node().Get())); }},
      {"QueueDBL, Queue and Stack with elements",
       [] {
         auto d = create<_QueueDBL>(CLSID_QueueDBL);
         auto q = create<_Queue>(CLSID_Queue);
         auto s = create<_Stack>(CLSID_Stack);
         ComPtr<Element> element = Element::make(1);
         IDispatch* e = element.Get();
         EXPECT_EQ(d->Add(&e, nullptr), S_OK);
         EXPECT_EQ(q->Add(&e), S_OK);
         EXPECT_EQ(s->Push(&e), S_OK);
         // Released together: the Stack holds the other two as elements.
         IDispatch* dq = d.Get();
         IDispatch* qq = q.Get();
         EXPECT_EQ(s->Push(&dq), S_OK);
         EXPECT_EQ(s->Push(&qq), S_OK);
         return ComPtr<IUnknown>(s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool pending : {true, false}) {
      ComPtr<IUnknown> object = c.make();
      ComPtr<IErrorInfo> before = pending ? make_info(L"pending") : nullptr;
      SetErrorInfo(0, before.Get());
      object.Reset();
      const Pending after = Pending::take();
      EXPECT_EQ(after.info.Get(), before.Get()) << "pending: " << pending << ", found \"" << after.description << "\"";
    }
  }
}

// Releasing an object of any of the eight classes whose element, let go of in that release, sets
// or clears the thread's error info in its own release: the caller's error info stays as it was.
// Also for chains of links deeper than the destructions that run in place (the rest wait for the
// outermost one, so its Release must keep the error info for them too).
TEST_F(ErrorInfo, ReleaseOfEveryClassKeepsTheCallersErrorInfoFromItsElements) {
  using Make = std::function<ComPtr<IUnknown>(IDispatch * element)>;
  const auto item_holding = [](IDispatch* e) {
    auto item = create<_QueueDBLItem>(CLSID_QueueDBLItem);
    EXPECT_EQ(item->putref_Data(e), S_OK);
    return item;
  };
  // 100 links of the client's own chained by NextElement, each holding `e`; the head.
  const auto chain_holding = [item_holding](IDispatch* e) {
    auto head = item_holding(e);
    ComPtr<_QueueDBLItem> tail = head;
    for (int i = 0; i < 100; ++i) {
      auto next = item_holding(e);
      EXPECT_EQ(tail->putref_NextElement(next.Get()), S_OK);
      tail = next;
    }
    return head;
  };
  struct Case {
    const char* what;
    Make make;
  };
  const std::vector<Case> cases = {
      {"Stack",
       [](IDispatch* e) {
         auto s = create<_Stack>(CLSID_Stack);
         EXPECT_EQ(s->Push(&e), S_OK);
         return ComPtr<IUnknown>(s);
       }},
      {"Queue",
       [](IDispatch* e) {
         auto q = create<_Queue>(CLSID_Queue);
         EXPECT_EQ(q->Add(&e), S_OK);
         return ComPtr<IUnknown>(q);
       }},
      {"QueueDBL",
       [](IDispatch* e) {
         auto q = create<_QueueDBL>(CLSID_QueueDBL);
         EXPECT_EQ(q->Add(&e, nullptr), S_OK);
         return ComPtr<IUnknown>(q);
       }},
      {"QueueDBLItem", [item_holding](IDispatch* e) { return ComPtr<IUnknown>(item_holding(e)); }},
      {"Heap",
       [](IDispatch* e) {
         auto h = create<_Heap>(CLSID_Heap);
         add(h.Get(), 1, L"a", e);
         return ComPtr<IUnknown>(h);
       }},
      {"HeapNode",
       [](IDispatch* e) {
         auto n = create<_HeapNode>(CLSID_HeapNode);
         EXPECT_EQ(n->putref_Item(e), S_OK);
         return ComPtr<IUnknown>(n);
       }},
      {"Heap2",
       [](IDispatch* e) {
         auto h = create<_Heap2>(CLSID_Heap2);
         float v = 1;
         Bstr k(L"a");
         ComPtr<_HeapNode2> none;
         EXPECT_EQ(h->Add(&e, &v, k.address(), none.GetAddressOf()), S_OK);
         return ComPtr<IUnknown>(h);
       }},
      {"HeapNode2",
       [](IDispatch* e) {
         auto n = create<_HeapNode2>(CLSID_HeapNode2);
         EXPECT_EQ(n->putref_Item(e), S_OK);
         return ComPtr<IUnknown>(n);
       }},
      {"QueueDBLItem, the head of a chain of 101 links",
       [chain_holding](IDispatch* e) { return ComPtr<IUnknown>(chain_holding(e)); }},
      {"Stack holding the head of a chain of 101 links",
       [chain_holding](IDispatch* e) {
         auto s = create<_Stack>(CLSID_Stack);
         auto chain = chain_holding(e);
         IDispatch* head = chain.Get();
         EXPECT_EQ(s->Push(&head), S_OK);
         return ComPtr<IUnknown>(s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool element_sets : {true, false}) {
      for (const bool pending : {true, false}) {
        int released = 0;
        ComPtr<IUnknown> object;
        {
          // Its release leaves error info of its own, or none.
          auto element = Element::make(1, [&released, element_sets] {
            ++released;
            SetErrorInfo(0, element_sets ? make_info(L"the element's").Get() : nullptr);
          });
          object = c.make(element.Get());
        }
        ASSERT_EQ(released, 0) << "the object holds the only count on its element";
        ComPtr<IErrorInfo> before = pending ? make_info(L"pending") : nullptr;
        SetErrorInfo(0, before.Get());
        object.Reset();
        EXPECT_EQ(released, 1);
        const Pending after = Pending::take();
        EXPECT_EQ(after.info.Get(), before.Get()) << "element sets: " << element_sets << ", pending: " << pending
                                                  << ", found \"" << after.description << "\"";
      }
    }
  }
}

// A failure of a client's node: its own error info passes on as it is; without any, the library's
// own describes the code. Error info from before the call is never passed on.
TEST_F(ErrorInfo, AFailureOfAClientsNodeCarriesItsOwnErrorInfoOrTheLibrarys) {
  struct Case {
    HRESULT hr;
    const wchar_t* own;  // the node's own description, or null for none (the library's)
  };
  const Case cases[] = {
      {E_FAIL, L"the node says no"},   {E_FAIL, nullptr},
      {DISP_E_PARAMNOTFOUND, nullptr}, {DISP_E_PARAMNOTOPTIONAL, nullptr},
      {DISP_E_TYPEMISMATCH, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.hr << (c.own ? ", the node's own error info" : ""));
    auto node = client_node();
    auto h = heap_over_client_node(node.Get());
    node->value_fails = c.hr;
    node->own_info = c.own;
    SetErrorInfo(0, make_info(L"stale").Get());
    float v = 4;
    Bstr k(L"x");
    ComPtr<_HeapNode> found;
    EXPECT_EQ(h->FindInHeap(&v, k.address(), found.GetAddressOf()), c.hr);
    if (c.own) {
      const Pending p = Pending::take();
      EXPECT_EQ(p.description, c.own);
      EXPECT_EQ(p.source, L"client");
    } else {
      EXPECT_TRUE(raised(c.hr, &IID__Heap));
    }

    // By name the same failure is the operation's: DISP_E_EXCEPTION with it in EXCEPINFO.
    SetErrorInfo(0, make_info(L"stale").Get());
    Var value = Var::r8(4), key = Var::str(L"x");
    CallResult r;
    call(r, h.Get(), L"FindInHeap", DISPATCH_METHOD, {&value, &key});
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
    if (c.own) {
      EXPECT_EQ(r.excep.scode, c.hr);
      EXPECT_STREQ(r.excep.bstrDescription, c.own);
      EXPECT_STREQ(r.excep.bstrSource, L"client");
    } else {
      EXPECT_TRUE(library_exception(r.excep, c.hr));
    }
    node->value_fails = S_OK;
    SetErrorInfo(0, nullptr);
  }
}

// A failure names the interface the client called, even where it comes from an object the
// container owns (Queue's inner queue, a tree's new node, a queue's new link).
TEST_F(ErrorInfo, AFailureNamesTheInterfaceTheClientCalled) {
  auto queue = create<_Queue>(CLSID_Queue);
  auto deque = create<_QueueDBL>(CLSID_QueueDBL);
  auto heap = create<_Heap>(CLSID_Heap);
  auto heap2 = create<_Heap2>(CLSID_Heap2);
  IDispatch* none = nullptr;
  float v = 1;
  Bstr k(L"k");
  struct Case {
    const char* what;
    std::function<HRESULT()> run;
    const IID& iid;
  };
  const Case cases[] = {
      {"Queue.Add", [&] { return queue->Add(&none); }, IID__Queue},
      {"QueueDBL.Add", [&] { return deque->Add(&none, nullptr); }, IID__QueueDBL},
      {"Heap.Add",
       [&] {
         ComPtr<_HeapNode> n;
         return heap->Add(&none, &v, k.address(), n.GetAddressOf());
       },
       IID__Heap},
      {"Heap2.Add",
       [&] {
         ComPtr<_HeapNode2> n;
         return heap2->Add(&none, &v, k.address(), n.GetAddressOf());
       },
       IID__Heap2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame::memory::fail_allocation(1);
    const HRESULT hr = c.run();
    frame::memory::fail_allocation(0);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_TRUE(raised(E_OUTOFMEMORY, &c.iid));
  }
  // A failure the container finds itself names it too.
  ComPtr<_HeapNode> n;
  EXPECT_EQ(heap->FindInHeap(&v, k.address(), n.GetAddressOf()), kNotSet);
  EXPECT_TRUE(raised(kNotSet, &IID__Heap));
}

// Errors of the call itself come straight back from Invoke and GetIDsOfNames and leave the
// thread's error info as it was; only an operation's failure is raised.
TEST_F(ErrorInfo, DispatchErrorsSetNoErrorInfo) {
  auto deque = create<_QueueDBL>(CLSID_QueueDBL);
  auto heap = create<_Heap>(CLSID_Heap);
  IDispatch* d = deque.Get();
  const DISPID add = dispid(d, L"Add"), count = dispid(d, L"Count");
  Var obj = Var::obj(nullptr), text = Var::str(L"not a number"), big = Var::r8(1e300);
  struct Case {
    const char* what;
    IDispatch* target;
    DISPID id;
    WORD flags;
    std::vector<VARIANT*> args;  // in rgvarg order
    HRESULT hr;
  };
  const std::vector<Case> cases = {
      {"no such member", d, 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {"too many arguments", d, count, DISPATCH_PROPERTYGET, {&obj}, DISP_E_BADPARAMCOUNT},
      {"a required argument missing", d, add, DISPATCH_METHOD, {}, DISP_E_PARAMNOTOPTIONAL},
      {"a flag that is not a number", d, add, DISPATCH_METHOD, {&text, &obj}, DISP_E_TYPEMISMATCH},
      {"a flag beyond 32 bits", d, add, DISPATCH_METHOD, {&big, &obj}, DISP_E_OVERFLOW},
  };
  ComPtr<IErrorInfo> stale = make_info(L"stale");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetErrorInfo(0, stale.Get());
    std::vector<VARIANT> argv;
    for (VARIANT* a : c.args) argv.push_back(*a);
    DISPPARAMS dp{argv.data(), nullptr, static_cast<UINT>(argv.size()), 0};
    Var result;
    EXCEPINFO ex{};
    UINT arg_err = 0;
    EXPECT_EQ(c.target->Invoke(c.id, IID_NULL, 0, c.flags, &dp, &result, &ex, &arg_err), c.hr);
    EXPECT_EQ(Pending::take().info.Get(), stale.Get());
  }
  SetErrorInfo(0, stale.Get());
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(d->Invoke(count, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(Pending::take().info.Get(), stale.Get());
  for (const wchar_t* name : {L"NoSuchMember", L"Add"}) {
    SetErrorInfo(0, stale.Get());
    LPOLESTR names[2] = {const_cast<LPOLESTR>(name), const_cast<LPOLESTR>(L"NoSuchParameter")};
    DISPID ids[2];
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(Pending::take().info.Get(), stale.Get()) << "GetIDsOfNames sets no error info";
  }

  // The operation's own failure by name, without an EXCEPINFO: its HRESULT, and the error info
  // for the client to read.
  SetErrorInfo(0, stale.Get());
  Var value = Var::r8(1), key = Var::str(L"k");
  VARIANT argv[2] = {key, value};
  DISPPARAMS dp{argv, nullptr, 2, 0};
  const DISPID find = dispid(heap.Get(), L"FindInHeap");
  Var result;
  EXPECT_EQ(heap->Invoke(find, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), kNotSet);
  EXPECT_TRUE(raised(kNotSet, &IID__Heap));
}

}  // namespace
}  // namespace test

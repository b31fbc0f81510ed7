// Out of memory at every allocation: each operation runs with its 1st, 2nd, ... allocation failing
// until it gets through with failing armed. A failure must come back as E_OUTOFMEMORY with error
// info "Out of memory" (by name: DISP_E_EXCEPTION with 0x800A0007 and the text in EXCEPINFO, which
// VBScript and JScript, hosted here, show as error 7), leave no library object
// and no element behind, and leave the state it ran on as it was. Releasing large structures must
// free everything whichever allocation of their teardown fails.
#include "tests/tree_support.h"

#include <activscp.h>

#include <cctype>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/errors.h"
#include "frame/memory.h"
#include "frame/object.h"

namespace test {
namespace {

namespace memory = frame::memory;

// Allocations failed: per operation as it finishes, and in total once the program's tests are done.
long g_failed_total = 0;
int g_operations = 0;

class Tally final : public ::testing::Environment {
 public:
  void TearDown() override {
    if (g_operations) std::printf("total: %ld allocations failed over %d operations\n", g_failed_total, g_operations);
  }
};
[[maybe_unused]] ::testing::Environment* const g_tally = ::testing::AddGlobalTestEnvironment(new Tally);

void record(const std::string& op, long failed) {
  std::printf("%s: %ld allocations failed\n", op.c_str(), failed);
  g_failed_total += failed;
  ++g_operations;
}

std::string test_name(const std::string& s) {
  std::string r;
  for (const char c : s) r += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return r;
}

std::wstring number(float v) { return std::to_wstring(static_cast<int>(v)); }
std::wstring name_of(IDispatch* e) { return e ? L"e" + std::to_wstring(static_cast<Element*>(e)->id()) : L"-"; }

// What one operation runs on: the object under test, the element it adds (e9), what it yields.
struct World {
  ComPtr<IDispatch> target;
  ComPtr<Element> element = Element::make(9);
  ComPtr<IDispatch> got;                // an element, a node or a new object
  Bstr text;                            // a string
  std::unique_ptr<CallResult> by_name;  // the last call through IDispatch::Invoke
  std::vector<ComPtr<IDispatch>> kept;  // nodes the client keeps across a release

  template <class I>
  I* as() const {
    return static_cast<I*>(target.Get());
  }
  std::wstring holders() const { return L", e9 held " + std::to_wstring(element->refs() - 1); }
  HRESULT invoke(const wchar_t* member, WORD flags, std::initializer_list<VARIANT*> args = {}) {
    by_name = std::make_unique<CallResult>();
    call(*by_name, target.Get(), member, flags, args);
    return by_name->hr;
  }
};

struct Op {
  std::string name;
  long allocations;  // what it needs to get through
  std::function<void(World&)> prepare;
  std::function<HRESULT(World&)> run;
  std::function<std::wstring(World&)> observe;
  std::wstring after;  // what observe shows once it got through
};
void PrintTo(const Op& op, std::ostream* os) { *os << op.name; }

// --- Linear containers ------------------------------------------------------------------------

template <class I, class... Flag>
HRESULT add_to(I* target, IDispatch* e, Flag... flag) {
  IDispatch* item = e;
  if constexpr (std::is_same_v<I, _QueueDBL>) {
    return target->Add(&item, flag...);
  } else if constexpr (std::is_same_v<I, _Queue>) {
    return target->Add(&item);
  } else {
    return target->Push(&item);
  }
}

// A new container holding e1..e`elements`, a QueueDBL's added at the tail.
template <class I>
void fresh(World& w, REFCLSID clsid, int elements) {
  w.target = create<I>(clsid);
  for (int id = 1; id <= elements; ++id) {
    if constexpr (std::is_same_v<I, _QueueDBL>) {
      LONG tail = 0;
      ASSERT_EQ(add_to(w.as<I>(), Element::make(id).Get(), &tail), S_OK);
    } else {
      ASSERT_EQ(add_to(w.as<I>(), Element::make(id).Get()), S_OK);
    }
  }
}

std::wstring deque_state(World& w) {
  const std::wstring held = w.holders();  // before the ends below take counts of their own
  auto* q = w.as<_QueueDBL>();
  LONG n = 0;
  ComPtr<IDispatch> first, last;
  EXPECT_EQ(q->get_Count(&n), S_OK);
  EXPECT_EQ(q->get_FirstElement(first.GetAddressOf()), S_OK);
  EXPECT_EQ(q->get_LastElement(last.GetAddressOf()), S_OK);
  return L"count " + std::to_wstring(n) + L", first " + name_of(first.Get()) + L", last " + name_of(last.Get()) + held;
}

template <class I>
std::wstring linear_state(World& w) {
  LONG n = 0;
  EXPECT_EQ(w.as<I>()->get_Count(&n), S_OK);
  return L"count " + std::to_wstring(n) + L", got " + name_of(w.got.Get()) + w.holders();
}

void add_linear_ops(std::vector<Op>& ops) {
  auto deque_add = [](LONG flag) {
    return [flag](World& w) {
      LONG f = flag;
      return add_to(w.as<_QueueDBL>(), w.element.Get(), &f);
    };
  };
  auto drained = [](World& w) {  // the tail still refers to the removed link, and so to e1
    fresh<_QueueDBL>(w, CLSID_QueueDBL, 1);
    ASSERT_EQ(w.as<_QueueDBL>()->Remove(nullptr), S_OK);
  };
  auto two = [](World& w) { fresh<_QueueDBL>(w, CLSID_QueueDBL, 2); };
  ops.push_back(
      {"QueueDBL.Add on empty", 1, drained, deque_add(0), deque_state, L"count 1, first e9, last e9, e9 held 1"});
  ops.push_back({"QueueDBL.Add at head", 1, two, deque_add(1), deque_state, L"count 3, first e9, last e2, e9 held 1"});
  ops.push_back({"QueueDBL.Add at tail", 1, two, deque_add(0), deque_state, L"count 3, first e1, last e9, e9 held 1"});

  // The queue's ring grows in chunks of 16 too: the first Add and the 17th allocate.
  auto enqueue = [](World& w) { return add_to(w.as<_Queue>(), w.element.Get()); };
  ops.push_back({"Queue.Add on empty", 1, [](World& w) { fresh<_Queue>(w, CLSID_Queue, 0); }, enqueue,
                 linear_state<_Queue>, L"count 1, got -, e9 held 1"});
  ops.push_back({"Queue.Add 17th", 1, [](World& w) { fresh<_Queue>(w, CLSID_Queue, 16); }, enqueue,
                 linear_state<_Queue>, L"count 17, got -, e9 held 1"});
  ops.push_back({"Queue.Retrieve", 0, [](World& w) { fresh<_Queue>(w, CLSID_Queue, 2); },
                 [](World& w) { return w.as<_Queue>()->Retrieve(w.got.ReleaseAndGetAddressOf()); },
                 linear_state<_Queue>, L"count 1, got e1, e9 held 0"});

  // The collection grows in chunks of 16: the first push (append) and the 17th (insert) allocate.
  auto push = [](World& w) { return add_to(w.as<_Stack>(), w.element.Get()); };
  ops.push_back({"Stack.Push on empty", 1, [](World& w) { fresh<_Stack>(w, CLSID_Stack, 0); }, push,
                 linear_state<_Stack>, L"count 1, got -, e9 held 1"});
  ops.push_back({"Stack.Push 17th", 1, [](World& w) { fresh<_Stack>(w, CLSID_Stack, 16); }, push, linear_state<_Stack>,
                 L"count 17, got -, e9 held 1"});
  ops.push_back({"Stack.Pop", 0, [](World& w) { fresh<_Stack>(w, CLSID_Stack, 2); },
                 [](World& w) { return w.as<_Stack>()->Pop(w.got.ReleaseAndGetAddressOf()); }, linear_state<_Stack>,
                 L"count 1, got e2, e9 held 0"});
}

// --- Trees and their nodes --------------------------------------------------------------------

template <class Tree>
HRESULT add_entry(Tree* t, IDispatch* obj, float value) {
  Bstr key((L"k" + number(value)).c_str());
  typename Kind<Tree>::Node* out = nullptr;
  const HRESULT hr = t->Add(&obj, &value, key.address(), &out);
  if (out) out->Release();
  return hr;
}

template <class Tree>
void fresh_tree(World& w, std::initializer_list<float> values) {
  w.target = create<Tree>(Kind<Tree>::tree());
  for (const float v : values) ASSERT_EQ(add_entry(w.as<Tree>(), Element::make(static_cast<int>(v)).Get(), v), S_OK);
}

// "5(3(-,4),8)": values, the children in brackets, "-" for a missing one. Small trees only.
template <class Node>
std::wstring shape(Node* n) {
  if (!n) return L"-";
  float v = 0;
  ComPtr<Node> l, r;
  EXPECT_EQ(n->get_Value(&v), S_OK);
  EXPECT_EQ(n->get_LeftChild(l.GetAddressOf()), S_OK);
  EXPECT_EQ(n->get_RightChild(r.GetAddressOf()), S_OK);
  std::wstring s = number(v);
  if (l || r) s += L"(" + shape(l.Get()) + L"," + shape(r.Get()) + L")";
  return s;
}

template <class Tree>
std::wstring tree_state(World& w) {
  using Node = typename Kind<Tree>::Node;
  LONG n = 0;
  ComPtr<Node> top;
  EXPECT_EQ(w.as<Tree>()->get_Count(&n), S_OK);
  EXPECT_EQ(w.as<Tree>()->get_TopNode(top.GetAddressOf()), S_OK);
  std::wstring s = L"count " + std::to_wstring(n) + L", " + shape(top.Get());
  if (w.got) {
    float v = 0;
    static_cast<Node*>(w.got.Get())->get_Value(&v);
    s += L", got " + number(v);
  }
  return s + w.holders();
}

template <class Node>
std::wstring node_state(World& w) {
  Bstr key;
  EXPECT_EQ(w.as<Node>()->get_ItemKey(key.put()), S_OK);
  return L"key " + std::wstring(key.c_str()) + L", got " + (w.text ? w.text.c_str() : L"-");
}

template <class Tree>
void add_tree_ops(std::vector<Op>& ops) {
  using Node = typename Kind<Tree>::Node;
  const std::string t = Kind<Tree>::tree_name, n = Kind<Tree>::node_name;
  auto empty = [](World& w) { fresh_tree<Tree>(w, {}); };
  auto three = [](World& w) { fresh_tree<Tree>(w, {5, 3, 8}); };
  auto add_4 = [](World& w) { return add_entry(w.as<Tree>(), w.element.Get(), 4); };
  // Add makes the node, then copies the key.
  ops.push_back({t + ".Add on empty", 2, empty, add_4, tree_state<Tree>, L"count 1, 4, e9 held 1"});
  ops.push_back({t + ".Add below a leaf", 2, three, add_4, tree_state<Tree>, L"count 4, 5(3(-,4),8), e9 held 1"});
  ops.push_back({t + ".FindInHeap", 0, three,
                 [](World& w) {
                   float v = 8;
                   Bstr key(L"k8");
                   Node* found = nullptr;
                   const HRESULT hr = w.as<Tree>()->FindInHeap(&v, key.address(), &found);
                   *w.got.ReleaseAndGetAddressOf() = found;
                   return hr;
                 },
                 tree_state<Tree>, L"count 3, 5(3,8), got 8, e9 held 0"});
  ops.push_back({t + ".Delete", 0, three,
                 [](World& w) {
                   Bstr key(L"k5");
                   VARIANT_BOOL deleted = VARIANT_FALSE;
                   return w.as<Tree>()->Delete(key.get(), 5, &deleted);
                 },
                 tree_state<Tree>, L"count 2, 3(-,8), e9 held 0"});

  auto keyed = [](World& w) {
    w.target = create<Node>(Kind<Tree>::node());
    Bstr key(L"old");
    ASSERT_EQ(w.as<Node>()->put_ItemKey(key.get()), S_OK);
  };
  ops.push_back({n + ".ItemKey put", 1, keyed,
                 [](World& w) {
                   Bstr key(L"new");
                   return w.as<Node>()->put_ItemKey(key.get());
                 },
                 node_state<Node>, L"key new, got -"});
  ops.push_back({n + ".ItemKey get", 1, keyed, [](World& w) { return w.as<Node>()->get_ItemKey(w.text.put()); },
                 node_state<Node>, L"key old, got old"});
}

// --- Creation, and calls by name --------------------------------------------------------------

void add_creation_ops(std::vector<Op>& ops) {
  const struct {
    const char* name;
    const CLSID* clsid;
    long allocations;  // the object, and for Stack its collection
  } classes[] = {
      {"Stack", &CLSID_Stack, 2},       {"Queue", &CLSID_Queue, 1},
      {"QueueDBL", &CLSID_QueueDBL, 1}, {"QueueDBLItem", &CLSID_QueueDBLItem, 1},
      {"Heap", &CLSID_Heap, 1},         {"HeapNode", &CLSID_HeapNode, 1},
      {"Heap2", &CLSID_Heap2, 1},       {"HeapNode2", &CLSID_HeapNode2, 1},
  };
  for (const auto& c : classes) {
    const CLSID* clsid = c.clsid;
    ops.push_back({std::string("create ") + c.name, c.allocations, [](World&) {},
                   [clsid](World& w) {
                     return create_object(*clsid, IID_IDispatch,
                                          reinterpret_cast<void**>(w.got.ReleaseAndGetAddressOf()));
                   },
                   [](World& w) { return std::wstring(w.got ? L"made" : L"-"); }, L"made"});
  }
}

void add_by_name_ops(std::vector<Op>& ops) {
  auto element_arg = [](World& w, const wchar_t* member) {
    Var item = Var::obj(w.element.Get());
    return w.invoke(member, DISPATCH_METHOD, {&item});
  };
  ops.push_back({"QueueDBL.Add by name", 1, [](World& w) { fresh<_QueueDBL>(w, CLSID_QueueDBL, 1); },
                 [=](World& w) { return element_arg(w, L"Add"); }, deque_state,
                 L"count 2, first e9, last e1, e9 held 1"});
  ops.push_back({"Stack.Push 17th by name", 1, [](World& w) { fresh<_Stack>(w, CLSID_Stack, 16); },
                 [=](World& w) { return element_arg(w, L"Push"); }, linear_state<_Stack>,
                 L"count 17, got -, e9 held 1"});
  ops.push_back({"Heap.Add by name", 2,
                 [](World& w) {
                   fresh_tree<_Heap>(w, {5, 3, 8});
                 },
                 [](World& w) {
                   Var obj = Var::obj(w.element.Get()), value = Var::r8(4), key = Var::str(L"k4");
                   return w.invoke(L"Add", DISPATCH_METHOD, {&obj, &value, &key});
                 },
                 tree_state<_Heap>, L"count 4, 5(3(-,4),8), e9 held 1"});
  ops.push_back({"HeapNode.ItemKey get by name", 1,
                 [](World& w) {
                   w.target = create<_HeapNode>(CLSID_HeapNode);
                   Bstr key(L"old");
                   ASSERT_EQ(w.as<_HeapNode>()->put_ItemKey(key.get()), S_OK);
                 },
                 [](World& w) {
                   const HRESULT hr = w.invoke(L"ItemKey", DISPATCH_PROPERTYGET);
                   if (SUCCEEDED(hr) && V_VT(&w.by_name->value) == VT_BSTR) w.text = Bstr(V_BSTR(&w.by_name->value));
                   return hr;
                 },
                 node_state<_HeapNode>, L"key old, got old"});
}

std::vector<Op> operations() {
  std::vector<Op> ops;
  add_creation_ops(ops);
  add_linear_ops(ops);
  add_tree_ops<_Heap>(ops);
  add_tree_ops<_Heap2>(ops);
  add_by_name_ops(ops);
  return ops;
}

// Out of memory in the code script engines turn into error 7 (CTL_E_OUTOFMEMORY).
constexpr HRESULT kScriptOutOfMemory = static_cast<HRESULT>(0x800A0007);

// A failure as the caller sees it: through the vtable E_OUTOFMEMORY and the thread's error info,
// by name DISP_E_EXCEPTION with the script engines' code for it and the error in EXCEPINFO.
void expect_out_of_memory(World& w, HRESULT hr) {
  if (!w.by_name) {
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_TRUE(raised(E_OUTOFMEMORY));
    return;
  }
  EXPECT_EQ(hr, DISP_E_EXCEPTION);
  EXPECT_TRUE(library_exception(w.by_name->excep, kScriptOutOfMemory));
}

class FaultOperation : public LibraryTest, public ::testing::WithParamInterface<Op> {};

TEST_P(FaultOperation, EveryAllocationFailsCleanly) {
  const Op& op = GetParam();
  World w;
  ASSERT_NO_FATAL_FAILURE(op.prepare(w));
  const std::wstring before = op.observe(w);
  const long objects = frame::live_objects(), elements = Element::live();
  long n = 1;
  for (;; ++n) {
    ASSERT_LE(n, 16) << "never gets through";
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    SetErrorInfo(0, nullptr);
    w.by_name.reset();
    memory::fail_allocation(n);
    const long start = memory::allocations();
    const HRESULT hr = op.run(w);
    const long used = memory::allocations() - start;
    memory::fail_allocation(0);
    if (SUCCEEDED(hr)) {
      EXPECT_LT(used, n) << "got through although one of its allocations failed";
      break;
    }
    EXPECT_EQ(used, n) << "goes on allocating after a failed allocation";
    expect_out_of_memory(w, hr);
    EXPECT_EQ(op.observe(w), before);
    EXPECT_EQ(frame::live_objects(), objects) << "a library object outlives the failure";
    EXPECT_EQ(Element::live(), elements);
  }
  EXPECT_EQ(n - 1, op.allocations);
  EXPECT_EQ(op.observe(w), op.after);
  record(op.name, n - 1);
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultOperation, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<Op>& info) { return test_name(info.param.name); });

// --- Out of memory as a script sees it ------------------------------------------------------

// A host for the platform's script engines in this process, with one named item, `target`: a
// script's call then reaches the library's Invoke while an allocation is set to fail. The site
// lives on the caller's stack and outlives the engine, which is closed before it goes.
class ScriptSite final : public IActiveScriptSite {
 public:
  explicit ScriptSite(IDispatch* target) noexcept : target_(target) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!frame::same_guid(iid, IID_IUnknown) && !frame::same_guid(iid, __uuidof(IActiveScriptSite))) {
      return E_NOINTERFACE;
    }
    *out = static_cast<IActiveScriptSite*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
  HRESULT STDMETHODCALLTYPE GetLCID(LCID*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item,
                                        ITypeInfo** type) noexcept override {
    if (std::wcscmp(name, L"target") != 0) return TYPE_E_ELEMENTNOTFOUND;
    if (mask & SCRIPTINFO_ITYPEINFO) *type = nullptr;
    if (mask & SCRIPTINFO_IUNKNOWN) {
      *item = target_.Get();
      (*item)->AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError*) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnEnterScript() noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnLeaveScript() noexcept override { return S_OK; }

 private:
  ComPtr<IDispatch> target_;
};

// Runs `code` in `engine` with `target`, then evaluates `probe` twice: first as it is, then with
// the library's next allocation failing. Returns both results as strings. The first run looks
// every name up, so that the second fails in the member, not in a lookup.
std::vector<std::wstring> run_probe(const wchar_t* engine, IDispatch* target, const wchar_t* code,
                                    const wchar_t* probe) {
  std::vector<std::wstring> results;
  CLSID clsid;
  ComPtr<IActiveScript> script;
  ComPtr<IActiveScriptParse> parse;
  if (FAILED(CLSIDFromProgID(engine, &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IActiveScript),
                              reinterpret_cast<void**>(script.GetAddressOf()))) ||
      FAILED(script.As(&parse))) {
    ADD_FAILURE() << "no script engine";
    return results;
  }
  ScriptSite site(target);
  EXPECT_EQ(script->SetScriptSite(&site), S_OK);
  EXPECT_EQ(parse->InitNew(), S_OK);
  EXPECT_EQ(script->AddNamedItem(L"target", SCRIPTITEM_ISVISIBLE), S_OK);
  EXPECT_EQ(script->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
  EXPECT_EQ(parse->ParseScriptText(code, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr), S_OK);
  for (const long fail : {0L, 1L}) {
    Var result;
    memory::fail_allocation(fail);
    const HRESULT hr =
        parse->ParseScriptText(probe, nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, &result, nullptr);
    memory::fail_allocation(0);
    EXPECT_EQ(hr, S_OK);
    results.push_back(V_VT(&result) == VT_BSTR ? std::wstring(V_BSTR(&result)) : L"(no text)");
  }
  script->Close();
  return results;
}

// What the engines make of a member that runs out of memory: VBScript's Err.Number 7 and JScript's
// number for the same code (0x800A0007), as they make 91 of 0x800A005B.
class OutOfMemoryByName : public LibraryTest {};

TEST_F(OutOfMemoryByName, ScriptsSeeError7) {
  const struct {
    const wchar_t* engine;
    const wchar_t* code;
    const wchar_t* probe;
    std::wstring expected;
  } cases[] = {
      {L"VBScript",
       L"Function Probe()\n"
       L"  On Error Resume Next\n"
       L"  target.Add Nothing, 1, \"k\"\n"
       L"  Probe = Err.Number & \" \" & Err.Source & \" \" & Err.Description & \"|\" & Err.HelpFile & \"|\" & "
       L"Err.HelpContext\n"
       L"End Function\n",
       L"Probe()", L"7 Tarvenix " + module_description(kScriptOutOfMemory) + L"||0"},
      {L"JScript",
       L"function probe() {\n"
       L"  try { target.Add(null, 1, \"k\"); return \"0\"; }\n"
       L"  catch (e) { return e.number + \" \" + e.description; }\n"
       L"}\n",
       L"probe()", L"-2146828281 " + module_description(kScriptOutOfMemory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.engine)));
    auto heap = create<_Heap>(CLSID_Heap);
    ComPtr<IDispatch> target;
    ASSERT_EQ(heap.As(&target), S_OK);
    const std::vector<std::wstring> got = run_probe(c.engine, target.Get(), c.code, c.probe);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], c.engine[0] == L'V' ? L"0  ||0" : L"0");
    EXPECT_EQ(got[1], c.expected);
    LONG count = -1;
    EXPECT_EQ(heap->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1) << "the failing Add changed the heap";
  }
}

// By name with no EXCEPINFO to fill, a failing member's own HRESULT comes back, E_OUTOFMEMORY as
// the vtable gives it, with the error info on the thread.
TEST_F(OutOfMemoryByName, WithoutExcepinfoTheMembersHResultComesBack) {
  auto heap = create<_Heap>(CLSID_Heap);
  ComPtr<IDispatch> d;
  ASSERT_EQ(heap.As(&d), S_OK);
  Var key = Var::str(L"k"), value = Var::r8(1), element = Var::obj(nullptr);
  VARIANT args[] = {key, value, element};  // last argument first
  DISPPARAMS params = {args, nullptr, 3, 0};
  SetErrorInfo(0, nullptr);
  memory::fail_allocation(1);
  const HRESULT hr = d->Invoke(dispid(d.Get(), L"Add"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                               nullptr, nullptr, nullptr);
  memory::fail_allocation(0);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_TRUE(raised(E_OUTOFMEMORY, &IID__Heap));
  LONG count = -1;
  EXPECT_EQ(heap->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
}

// --- Teardown of large structures -------------------------------------------------------------

template <class Node>
bool has_children(IDispatch* node) {
  ComPtr<Node> l, r;
  EXPECT_EQ(static_cast<Node*>(node)->get_LeftChild(l.GetAddressOf()), S_OK);
  EXPECT_EQ(static_cast<Node*>(node)->get_RightChild(r.GetAddressOf()), S_OK);
  return l || r;
}

// Cuts a node's own links from the client's side, so that nodes the library left linked do not
// outlive the test.
template <class Node>
void cut_links(IDispatch* node) {
  auto* n = static_cast<Node*>(node);
  EXPECT_EQ(n->putref_LeftChild(nullptr), S_OK);
  EXPECT_EQ(n->putref_RightChild(nullptr), S_OK);
  if constexpr (requires(Node * p) { p->putref_ParentNode(nullptr); }) {
    EXPECT_EQ(n->putref_ParentNode(nullptr), S_OK);
  }
}

struct Structure {
  std::string name;
  std::function<void(World&)> build;  // into target; the nodes a client keeps into kept
  bool (*linked)(IDispatch* node);    // whether a kept node still has children
  void (*cut)(IDispatch* node);
};
void PrintTo(const Structure& s, std::ostream* os) { *os << s.name; }

// A chain of client-made links or nodes as deep as `length`, each holding the next one and an
// element of its own.
template <class Link>
ComPtr<Link> chain(REFCLSID clsid, int length, HRESULT (STDMETHODCALLTYPE Link::*set_element)(IDispatch*),
                   HRESULT (STDMETHODCALLTYPE Link::*set_next)(Link*)) {
  ComPtr<Link> head = create<Link>(clsid), last = head;
  for (int i = 1; i <= length; ++i) {
    EXPECT_EQ((last.Get()->*set_element)(Element::make(i).Get()), S_OK);
    if (i == length) break;
    ComPtr<Link> next = create<Link>(clsid);
    EXPECT_EQ((last.Get()->*set_next)(next.Get()), S_OK);
    last = next;
  }
  return head;
}

// The client keeps the top node.
void heap2_chain(World& w, int length) {
  ComPtr<_HeapNode2> top = chain(CLSID_HeapNode2, length, &_HeapNode2::putref_Item, &_HeapNode2::putref_LeftChild);
  w.target = create<_Heap2>(CLSID_Heap2);
  EXPECT_EQ(w.as<_Heap2>()->putref_TopNode(top.Get()), S_OK);
  EXPECT_EQ(w.as<_Heap2>()->put_Count(length), S_OK);
  w.kept.push_back(top);
}

// By Add: a left edge of 2k for k = levels..1, each with the right leaf 2k+1, so that a teardown
// walk keeping the right children pending holds about `levels` of them at once. Parents and
// children hold each other, so what a teardown leaves linked would leak: the client keeps every
// node, to see what stays linked and cut it.
void heap_caterpillar(World& w, int levels, bool count_written_to_zero) {
  w.target = create<_Heap>(CLSID_Heap);
  auto* h = w.as<_Heap>();
  for (int k = levels; k >= 1; --k) {
    for (const int v : {2 * k, 2 * k + 1}) ASSERT_EQ(add_entry(h, Element::make(v).Get(), static_cast<float>(v)), S_OK);
  }
  ComPtr<_HeapNode> top;
  EXPECT_EQ(h->get_TopNode(top.GetAddressOf()), S_OK);
  for (std::vector<ComPtr<_HeapNode>> pending{top}; !pending.empty();) {
    ComPtr<_HeapNode> n = pending.back(), l, r;
    pending.pop_back();
    w.kept.push_back(n);
    EXPECT_EQ(n->get_LeftChild(l.GetAddressOf()), S_OK);
    EXPECT_EQ(n->get_RightChild(r.GetAddressOf()), S_OK);
    if (l) pending.push_back(l);
    if (r) pending.push_back(r);
  }
  ASSERT_EQ(w.kept.size(), static_cast<std::size_t>(2 * levels));
  if (count_written_to_zero) {  // DestroyHeap does nothing; the terminate hook's own walk unlinks
    EXPECT_EQ(h->put_Count(0), S_OK);
  }
}

std::vector<Structure> structures() {
  return {
      {"Heap2 chain of 10000", [](World& w) { heap2_chain(w, 10000); }, has_children<_HeapNode2>,
       cut_links<_HeapNode2>},
      {"Heap of 2000 by Add", [](World& w) { heap_caterpillar(w, 1000, false); }, has_children<_HeapNode>,
       cut_links<_HeapNode>},
      {"Heap of 2000 by Add with Count 0", [](World& w) { heap_caterpillar(w, 1000, true); }, has_children<_HeapNode>,
       cut_links<_HeapNode>},
      {"QueueDBL of 10000", [](World& w) { fresh<_QueueDBL>(w, CLSID_QueueDBL, 10000); }, nullptr, nullptr},
      // Released from its head, each link dies inside the destruction of the one before it: past
      // the run-time's nesting limit the destructions wait in its queue, which has to allocate.
      {"QueueDBLItem chain of 10000",
       [](World& w) {
         w.target = chain(CLSID_QueueDBLItem, 10000, &_QueueDBLItem::putref_Data, &_QueueDBLItem::putref_NextElement);
       },
       nullptr, nullptr},
  };
}

class FaultTeardown : public LibraryTest, public ::testing::WithParamInterface<Structure> {};

TEST_P(FaultTeardown, ReleaseFreesEverythingWhicheverAllocationFails) {
  const Structure& s = GetParam();
  long n = 1;
  for (;; ++n) {
    ASSERT_LE(n, 64) << "the release never gets through without a failure";
    SCOPED_TRACE("allocation " + std::to_string(n) + " of the release fails");
    long used;
    {
      World w;
      ASSERT_NO_FATAL_FAILURE(s.build(w));
      memory::fail_allocation(n);
      const long start = memory::allocations();
      w.target.Reset();
      used = memory::allocations() - start;
      memory::fail_allocation(0);
      long linked = 0;
      for (const auto& k : w.kept) linked += s.linked(k.Get());
      EXPECT_EQ(linked, 0) << "kept nodes still linked to others after the release";
      for (const auto& k : w.kept) s.cut(k.Get());
    }
    ASSERT_EQ(Element::live(), 0) << "elements left behind";
    ASSERT_EQ(frame::live_objects(), 0) << "library objects left behind";
    if (used < n) break;
  }
  record("release " + s.name, n - 1);
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultTeardown, ::testing::ValuesIn(structures()),
                         [](const ::testing::TestParamInfo<Structure>& info) { return test_name(info.param.name); });

}  // namespace
}  // namespace test

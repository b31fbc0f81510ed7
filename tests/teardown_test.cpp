// Tearing trees down: the order in which the last Release lets go of nodes and elements, what a
// release callback finds, and links a client wrote that no longer form a tree.
#include "tests/support.h"

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace test {
namespace {

struct Text {
  BSTR b;
  explicit Text(const wchar_t* s) : b(SysAllocString(s)) {}
  Text(const Text&) = delete;
  ~Text() { SysFreeString(b); }
};

template <class Tree>
struct Kind;
template <>
struct Kind<_Heap> {
  using Node = _HeapNode;
  static const CLSID& clsid() { return CLSID_Heap; }
};
template <>
struct Kind<_Heap2> {
  using Node = _HeapNode2;
  static const CLSID& clsid() { return CLSID_Heap2; }
};

template <class Tree>
class Teardown : public LibraryTest {
 protected:
  using Node = typename Kind<Tree>::Node;
  ComPtr<Tree> t;

  void SetUp() override {
    LibraryTest::SetUp();
    t = create<Tree>(Kind<Tree>::clsid());
  }
  void TearDown() override {
    t.Reset();
    LibraryTest::TearDown();
  }
  void add(float v, IDispatch* element) {
    Text k(std::to_wstring(static_cast<int>(v)).c_str());
    ComPtr<Node> none;
    ASSERT_EQ(t->Add(&element, &v, &k.b, none.GetAddressOf()), S_OK);
  }
  // The tree 50(30(20,40),70(60,80)); element ids 1..7 in the order of the values above.
  void add_example() {
    int id = 0;
    for (float v : {50.f, 30.f, 70.f, 20.f, 40.f, 60.f, 80.f}) add(v, Element::make(++id).Get());
  }
  ComPtr<Node> find(float v) {
    Text k(std::to_wstring(static_cast<int>(v)).c_str());
    ComPtr<Node> n;
    EXPECT_EQ(t->FindInHeap(&v, &k.b, n.GetAddressOf()), S_OK);
    return n;
  }
  LONG count() {
    LONG n = -1;
    t->get_Count(&n);
    return n;
  }
};

using Trees = ::testing::Types<_Heap, _Heap2>;
TYPED_TEST_SUITE(Teardown, Trees);

// Links a client may write that leave no tree behind: each must still let go of everything.
TYPED_TEST(Teardown, ReleaseEndsOnLoopsOfLinks) {
  using Node = typename TestFixture::Node;
  struct Case {
    const char* what;
    std::function<void(Node* top, Node* low, Node* high)> link;
  };
  std::vector<Case> cases = {
      {"the top is its own left child", [](Node* top, Node*, Node*) { top->putref_LeftChild(top); }},
      {"a leaf is its own right child", [](Node*, Node* low, Node*) { low->putref_RightChild(low); }},
      {"a leaf links back to the top", [](Node* top, Node* low, Node*) { low->putref_LeftChild(top); }},
      {"two leaves link to each other",
       [](Node*, Node* low, Node* high) {
         low->putref_RightChild(high);
         high->putref_LeftChild(low);
       }},
  };
  if constexpr (std::is_same_v<Node, _HeapNode>) {
    cases.push_back({"the top is its own parent", [](Node* top, Node*, Node*) { top->putref_ParentNode(top); }});
    cases.push_back({"a leaf is its own parent", [](Node*, Node* low, Node*) { low->putref_ParentNode(low); }});
    cases.push_back({"the top's parent is a leaf", [](Node* top, Node*, Node* high) { top->putref_ParentNode(high); }});
  }
  for (const Case& c : cases) {
    for (const LONG count : {3, 1, 0, 9}) {
      SCOPED_TRACE(std::string(c.what) + ", Count " + std::to_string(count));
      this->t = create<TypeParam>(Kind<TypeParam>::clsid());
      this->add(5, Element::make(1).Get());
      this->add(3, Element::make(2).Get());
      this->add(8, Element::make(3).Get());
      c.link(this->find(5).Get(), this->find(3).Get(), this->find(8).Get());
      this->t->put_Count(count);
      this->t.Reset();  // returns, and lets go of every node and element
      EXPECT_EQ(Element::live(), 0);
      EXPECT_EQ(can_unload_now(), S_OK);
    }
  }
}

// An element that its tree lets go of finds Count already lowered for it (Heap2's teardown leaves
// Count alone).
TYPED_TEST(Teardown, AnElementLetGoOfSeesCountFinal) {
  std::vector<LONG> seen;
  TypeParam* raw = this->t.Get();
  for (float v : {5.f, 3.f, 8.f}) {
    auto* e = new CallbackElement([&seen, raw] {
      LONG n = -1;
      raw->get_Count(&n);
      seen.push_back(n);
    });
    this->add(v, e);
    e->Release();
  }
  this->t.Reset();
  const bool parent_links = std::is_same_v<TypeParam, _Heap>;
  const std::vector<LONG> expected = parent_links ? std::vector<LONG>{2, 1, 0} : std::vector<LONG>{3, 3, 3};
  EXPECT_EQ(seen, expected);
}

class HeapTeardown : public Teardown<_Heap> {};

TEST_F(HeapTeardown, DestroyHeapLetsGoOnceCountIsFinal) {
  std::vector<LONG> seen;
  for (float v : {5.f, 3.f, 8.f}) {
    auto* e = new CallbackElement([&] { seen.push_back(count()); });
    add(v, e);
    e->Release();
  }
  VARIANT_BOOL r;
  EXPECT_EQ(t->DestroyHeap(&r), S_OK);
  EXPECT_EQ(seen, (std::vector<LONG>{2, 1, 0}));
}

TEST_F(HeapTeardown, ANestedDestroyHeapFromARelease) {
  HRESULT nested = E_FAIL;
  auto* e = new CallbackElement([&] {
    VARIANT_BOOL r;
    nested = t->DestroyHeap(&r);
  });
  add(5, Element::make(1).Get());
  add(3, e);
  e->Release();
  add(8, Element::make(2).Get());
  add(7, Element::make(3).Get());
  VARIANT_BOOL r;
  EXPECT_EQ(t->DestroyHeap(&r), S_OK);
  EXPECT_EQ(nested, S_OK) << "the nested walk sees the right Count";
  EXPECT_EQ(count(), 0);
  ComPtr<_HeapNode> top;
  t->get_TopNode(top.GetAddressOf());
  EXPECT_EQ(top.Get(), nullptr);
  EXPECT_EQ(Element::live(), 0);
}

// The last Release lets go in DestroyHeap's order, also when a small Count leaves part of the tree
// for the terminate hook's own unlinking.
TEST_F(HeapTeardown, ReleaseOrder) {
  struct Case {
    LONG count;
    std::vector<int> order;
  };
  const Case cases[] = {
      {7, {4, 5, 2, 6, 7, 3, 1}},  // 20 40 30 60 80 70 50
      // 20 40 by the walk; then the rest, each node once its children have let go of their
      // ParentNode: 30 50 60 70 80.
      {2, {4, 5, 2, 1, 6, 3, 7}},
      {0, {4, 2, 5, 1, 6, 3, 7}},  // 20 30 40 50 60 70 80
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Count " + std::to_string(c.count));
    t = create<_Heap>(CLSID_Heap);
    Element::destroyed().clear();
    add_example();
    t->put_Count(c.count);
    t.Reset();
    EXPECT_EQ(Element::destroyed(), c.order);
  }
}

}  // namespace
}  // namespace test

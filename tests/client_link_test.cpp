// Heap and Heap2 over nodes and links a client wrote itself, acting as a careless or hostile
// client's would: whatever such a node answers or does inside a call, no walk uses a node that has
// gone, no member outlives its tree, and every teardown ends. Built into the checked tests too,
// where a freed block is poisoned, so a use of one traps.
#include "tests/tree_support.h"

#include <cwchar>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace test {
namespace {

constexpr HRESULT kNotSet = static_cast<HRESULT>(0x800A005B);

template <class Tree>
class ClientLinkTest : public LibraryTest {
 protected:
  using Node = typename Kind<Tree>::Node;
  using Client = typename Kind<Tree>::Client;
  static constexpr bool kParentLinks = std::is_same_v<Tree, _Heap>;

  ComPtr<Tree> t;
  void SetUp() override {
    LibraryTest::SetUp();
    t = create<Tree>(Kind<Tree>::tree());
  }
  void TearDown() override {
    t.Reset();
    LibraryTest::TearDown();
  }

  static ComPtr<Client> client(float v, const wchar_t* key) {
    ComPtr<Client> p;
    p.Attach(new Client(v, Bytes(reinterpret_cast<const char*>(key), 2 * std::wcslen(key))));
    return p;
  }
  /// A new library node, hung as the left child of `parent` when there is one.
  static ComPtr<Node> node(float v, const wchar_t* key, Node* parent = nullptr) {
    ComPtr<Node> n = create<Node>(Kind<Tree>::node());
    Bstr k(key);
    EXPECT_EQ(n->put_Value(v), S_OK);
    EXPECT_EQ(n->put_ItemKey(k.get()), S_OK);
    if (parent) link_left(parent, n.Get());
    return n;
  }
  /// parent.LeftChild := child, and child.ParentNode := parent where nodes have one.
  static void link_left(Node* parent, Node* child) {
    EXPECT_EQ(parent->putref_LeftChild(child), S_OK);
    if constexpr (kParentLinks) child->putref_ParentNode(parent);
  }
  /// Lets go of every hook and link of a client's node, so that no cycle through it outlives the test.
  static void disarm(Client* c) {
    c->on_value = nullptr;
    c->left_getter = nullptr;
    c->on_put_child = nullptr;
    c->keeps_children = false;
    EXPECT_EQ(c->putref_LeftChild(nullptr), S_OK);
    EXPECT_EQ(c->putref_RightChild(nullptr), S_OK);
    if constexpr (kParentLinks) {
      c->on_put_parent = nullptr;
      EXPECT_EQ(c->putref_ParentNode(nullptr), S_OK);
    }
  }

  HRESULT add(Tree* tree, float v, const wchar_t* key) {
    IDispatch* obj = nullptr;
    Bstr k(key);
    ComPtr<Node> out;
    return tree->Add(&obj, &v, k.address(), out.GetAddressOf());
  }
  static LONG count(Tree* tree) {
    LONG n = -1;
    EXPECT_EQ(tree->get_Count(&n), S_OK);
    return n;
  }
  static float value(Node* n) {
    float v = -1;
    EXPECT_EQ(n->get_Value(&v), S_OK);
    return v;
  }
};

TYPED_TEST_SUITE(ClientLinkTest, Trees, TreeNames);

// A client's TopNode whose LeftChild getter makes a new chain of library nodes B -> C -> D (linked
// by LeftChild alone) each time and keeps no reference to B or C: C is reached through B, which
// only the walk holds, and D through C. Every walk gets to D and back without touching a node that
// has gone. (The test keeps each D, to cut what Add hangs below it.)
TYPED_TEST(ClientLinkTest, WalksHoldWhatTheyReachThroughANodeTheyLetGo) {
  using Node = typename TestFixture::Node;
  auto top = this->client(100, L"a");
  std::vector<ComPtr<Node>> ends;
  top->left_getter = [&ends](Node** out) {
    ComPtr<Node> b = TestFixture::node(50, L"b");
    ComPtr<Node> c = TestFixture::node(40, L"c");
    ComPtr<Node> d = TestFixture::node(30, L"d");
    EXPECT_EQ(b->putref_LeftChild(c.Get()), S_OK);
    EXPECT_EQ(c->putref_LeftChild(d.Get()), S_OK);
    ends.push_back(d);
    *out = b.Detach();
    return S_OK;
  };
  EXPECT_EQ(this->t->putref_TopNode(top.Get()), S_OK);
  EXPECT_EQ(this->t->put_Count(4), S_OK);

  float v = 30;
  Bstr d(L"d");
  ComPtr<Node> n;
  ASSERT_EQ(this->t->FindInHeap(&v, d.address(), n.GetAddressOf()), S_OK);
  ASSERT_TRUE(n);
  EXPECT_EQ(this->value(n.Get()), 30);
  n.Reset();
  ASSERT_EQ(this->t->GetLeftMostElement(n.GetAddressOf()), S_OK);
  ASSERT_TRUE(n);
  EXPECT_EQ(this->value(n.Get()), 30);
  n.Reset();
  LONG side = -1;
  ASSERT_EQ(this->t->FindFreeSpace(&v, &side, n.GetAddressOf()), S_OK);
  ASSERT_TRUE(n);
  EXPECT_EQ(this->value(n.Get()), 30);
  EXPECT_EQ(side, 0);
  n.Reset();
  EXPECT_EQ(this->add(this->t.Get(), 20, L"e"), S_OK);
  EXPECT_EQ(this->count(this->t.Get()), 5);
  VARIANT_BOOL deleted = VARIANT_FALSE;
  EXPECT_EQ(this->t->Delete(d.get(), 30, &deleted), S_OK);
  EXPECT_EQ(deleted, VARIANT_TRUE);
  EXPECT_EQ(this->count(this->t.Get()), 4);
  EXPECT_FALSE(top->refused());
  this->disarm(top.Get());
  for (const auto& d : ends) EXPECT_EQ(d->putref_LeftChild(nullptr), S_OK);
}

// A client's node whose Value getter clears TopNode while Delete stands on it: the library's top,
// its parent, goes from the tree, but the walk still holds it.
TYPED_TEST(ClientLinkTest, DeleteHoldsTheParentOfAClientsNodeAcrossItsCalls) {
  ComPtr<typename TestFixture::Node> top = this->node(10, L"top");
  auto c = this->client(5, L"c");
  this->link_left(top.Get(), c.Get());
  EXPECT_EQ(this->t->putref_TopNode(top.Get()), S_OK);
  EXPECT_EQ(this->t->put_Count(2), S_OK);
  top.Reset();  // the tree holds the top alone
  TypeParam* tree = this->t.Get();
  bool cleared = false;
  c->on_value = [tree, &cleared] {
    if (!std::exchange(cleared, true)) {
      EXPECT_EQ(tree->putref_TopNode(nullptr), S_OK);
    }
  };
  Bstr key(L"c");
  VARIANT_BOOL deleted = VARIANT_FALSE;
  EXPECT_EQ(this->t->Delete(key.get(), 5, &deleted), S_OK);
  EXPECT_EQ(deleted, VARIANT_TRUE);
  EXPECT_EQ(this->count(tree), 1);
  this->disarm(c.Get());
}

// A tree's last reference goes inside a call into a client's node (or, for DestroyHeap, inside an
// element's release): the member carries on and returns on a live tree, which goes only then.
TYPED_TEST(ClientLinkTest, EveryMemberOutlivesTheLastReferenceGoingDuringTheCall) {
  using Node = typename TestFixture::Node;
  struct Case {
    const char* member;
    std::function<HRESULT(TypeParam*)> call;  // on a tree whose top is the client's node 5 "c"
  };
  const std::vector<Case> cases = {
      {"Add", [this](TypeParam* tree) { return this->add(tree, 7, L"n"); }},
      {"FindInHeap",
       [](TypeParam* tree) {
         float v = 5;
         Bstr key(L"c");
         ComPtr<Node> n;
         const HRESULT hr = tree->FindInHeap(&v, key.address(), n.GetAddressOf());
         return SUCCEEDED(hr) && !n ? E_UNEXPECTED : hr;
       }},
      {"GetLeftMostElement",
       [](TypeParam* tree) {
         ComPtr<Node> n;
         const HRESULT hr = tree->GetLeftMostElement(n.GetAddressOf());
         return SUCCEEDED(hr) && !n ? E_UNEXPECTED : hr;
       }},
      {"FindFreeSpace",
       [](TypeParam* tree) {
         float v = 7;
         LONG side = -1;
         ComPtr<Node> n;
         const HRESULT hr = tree->FindFreeSpace(&v, &side, n.GetAddressOf());
         return SUCCEEDED(hr) && side != 1 ? E_UNEXPECTED : hr;
       }},
      {"Delete",
       [](TypeParam* tree) {
         Bstr key(L"c");
         VARIANT_BOOL deleted = VARIANT_FALSE;
         const HRESULT hr = tree->Delete(key.get(), 5, &deleted);
         return SUCCEEDED(hr) && deleted != VARIANT_TRUE ? E_UNEXPECTED : hr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    this->t = create<TypeParam>(Kind<TypeParam>::tree());
    auto top = this->client(5, L"c");
    EXPECT_EQ(this->t->putref_TopNode(top.Get()), S_OK);
    EXPECT_EQ(this->t->put_Count(1), S_OK);
    TypeParam* tree = this->t.Get();
    LONG seen = -1;
    int drops = 0;
    auto drop = [this, tree, &seen, &drops] {
      if (!this->t) return;
      ++drops;
      this->t.Reset();
      EXPECT_EQ(tree->get_Count(&seen), S_OK);  // still alive: the member holds it
    };
    top->on_value = drop;
    top->left_getter = [drop](Node** out) {
      drop();
      *out = nullptr;
      return S_OK;
    };
    top->on_put_child = [drop](Node* v) {
      if (v) drop();
    };
    EXPECT_EQ(c.call(tree), S_OK);
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(seen, 1);
    this->disarm(top.Get());
    EXPECT_EQ(can_unload_now(), S_OK) << "the tree goes when the member returns";
  }
}

// A member lets go of a node whose element's release drops the last reference to the tree: the
// release still finds the tree alive, as the member left it, and the tree goes when the member
// returns.
TYPED_TEST(ClientLinkTest, AMemberLettingGoOfAnElementOutlivesTheLastReference) {
  struct Case {
    const char* member;
    std::function<HRESULT(TypeParam*)> call;  // on a tree holding 5 "5" alone, Count 1
    LONG count;                               // Count as the member leaves it
  };
  const Case cases[] = {
      {"putref TopNode", [](TypeParam* tree) { return tree->putref_TopNode(nullptr); }, 1},
      {"Delete",
       [](TypeParam* tree) {
         Bstr key(L"5");
         VARIANT_BOOL deleted = VARIANT_FALSE;
         const HRESULT hr = tree->Delete(key.get(), 5, &deleted);
         return SUCCEEDED(hr) && deleted != VARIANT_TRUE ? E_UNEXPECTED : hr;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    this->t = create<TypeParam>(Kind<TypeParam>::tree());
    TypeParam* tree = this->t.Get();
    LONG seen = -1;
    {
      ComPtr<Element> e = Element::make(1, [this, tree, &seen] {
        this->t.Reset();
        EXPECT_EQ(tree->get_Count(&seen), S_OK);  // still alive: the member holds it
      });
      IDispatch* obj = e.Get();
      float v = 5;
      Bstr key(L"5");
      ComPtr<typename TestFixture::Node> out;
      ASSERT_EQ(tree->Add(&obj, &v, key.address(), out.GetAddressOf()), S_OK);
    }
    EXPECT_EQ(c.call(tree), S_OK);
    EXPECT_FALSE(this->t);
    EXPECT_EQ(seen, c.count);
    EXPECT_EQ(Element::live(), 0);
    EXPECT_EQ(can_unload_now(), S_OK) << "the tree goes when the member returns";
  }
}

// A client's TopNode that answers itself as its own LeftChild (or is the left child of its own
// library child) and keeps every child link it is asked to cut: the last Release enters each node
// once and returns, whatever Count says. (The node refuses every call past its bound: a walk that
// comes round again fails here instead of running for ever.)
TYPED_TEST(ClientLinkTest, ATeardownEntersEachNodeOnceWhateverTheNodesAnswer) {
  using Node = typename TestFixture::Node;
  const char* const loops[] = {"its own left child", "the left child of its library child"};
  for (const char* loop : loops) {
    for (const LONG n : {1, 2, 1000000}) {
      SCOPED_TRACE(std::string(loop) + ", Count " + std::to_string(n));
      this->t = create<TypeParam>(Kind<TypeParam>::tree());
      auto top = this->client(5, L"top");
      auto* self = top.Get();
      if (loop == loops[0]) {
        top->left_getter = [self](Node** out) {
          self->AddRef();
          *out = self;
          return S_OK;
        };
      } else {
        ComPtr<Node> below = this->node(3, L"below", top.Get());
        this->link_left(below.Get(), top.Get());
      }
      top->keeps_children = true;
      EXPECT_EQ(this->t->putref_TopNode(top.Get()), S_OK);
      EXPECT_EQ(this->t->put_Count(n), S_OK);
      this->t.Reset();
      EXPECT_FALSE(top->refused()) << "the teardown came round again " << top->calls << " times";
      this->disarm(top.Get());
    }
  }
}

// Heap only --------------------------------------------------------------------------------------

class HeapClientLinkTest : public ClientLinkTest<_Heap> {
 protected:
  HRESULT destroy(_Heap* heap) {
    VARIANT_BOOL r = VARIANT_TRUE;
    const HRESULT hr = heap->DestroyHeap(&r);
    EXPECT_EQ(r, VARIANT_FALSE);
    return hr;
  }
  ComPtr<_HeapNode> find(float v, const wchar_t* key) {
    Bstr k(key);
    ComPtr<_HeapNode> n;
    EXPECT_EQ(t->FindInHeap(&v, k.address(), n.GetAddressOf()), S_OK);
    return n;
  }
  void add_with(float v, const wchar_t* key, int id, std::function<void()> last_release = {}) {
    ComPtr<Element> e = Element::make(id, std::move(last_release));
    IDispatch* obj = e.Get();
    Bstr k(key);
    ComPtr<_HeapNode> out;
    ASSERT_EQ(t->Add(&obj, &v, k.address(), out.GetAddressOf()), S_OK);
  }
};

// Delete of 30, whose two children are 20 (promoted) and 40: 20's inner subtree, the client's 25,
// is hung again below 35, and its ParentNode putter cuts 35 off the tree on that call. The walk
// still holds 35 when it links 25 below it.
TEST_F(HeapClientLinkTest, DeleteHoldsWhereItHangsADisplacedSubtree) {
  for (const float v : {50.f, 30.f, 20.f, 40.f, 35.f})
    ASSERT_EQ(add(t.Get(), v, std::to_wstring(int(v)).c_str()), S_OK);
  auto q = client(25, L"q");
  {
    ComPtr<_HeapNode> twenty = find(20, L"20");
    EXPECT_EQ(twenty->putref_RightChild(q.Get()), S_OK);
    EXPECT_EQ(q->putref_ParentNode(twenty.Get()), S_OK);
  }
  q->on_put_parent = [](_HeapNode* at) {
    if (!at) return;
    ComPtr<_HeapNode> up;
    EXPECT_EQ(at->get_ParentNode(up.GetAddressOf()), S_OK);
    EXPECT_EQ(up->putref_LeftChild(nullptr), S_OK);  // the last link to `at`
  };
  Bstr key(L"30");
  VARIANT_BOOL deleted = VARIANT_FALSE;
  EXPECT_EQ(t->Delete(key.get(), 30, &deleted), S_OK);
  EXPECT_EQ(deleted, VARIANT_TRUE);
  ComPtr<_HeapNode> at;
  EXPECT_EQ(q->get_ParentNode(at.GetAddressOf()), S_OK);
  ASSERT_TRUE(at);
  EXPECT_EQ(value(at.Get()), 35) << "hung below the node it cut off";
  at.Reset();
  EXPECT_EQ(count(t.Get()), 4);
  disarm(q.Get());
}

// DestroyHeap lets go of elements on its way; the first one's release drops the client's last
// reference to the heap, and a later one makes a new heap. DestroyHeap carries on in the heap it
// was called on (Count 5 over 3 nodes: error 91 after the last) and leaves the new one alone.
TEST_F(HeapClientLinkTest, DestroyHeapOutlivesTheLastReferenceGoingInAnElementsRelease) {
  ComPtr<_Heap> fresh;
  _Heap* heap = t.Get();
  LONG seen = -1;
  add_with(5, L"5", 1, [&] {
    EXPECT_EQ(heap->get_Count(&seen), S_OK);
    fresh = create<_Heap>(CLSID_Heap);
    ASSERT_EQ(add(fresh.Get(), 1, L"one"), S_OK);
  });
  add_with(3, L"3", 2, [&] { t.Reset(); });
  add_with(8, L"8", 3);
  EXPECT_EQ(t->put_Count(5), S_OK);
  EXPECT_EQ(destroy(heap), kNotSet);
  EXPECT_EQ(seen, 2);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(count(fresh.Get()), 1);
  ComPtr<_HeapNode> top;
  EXPECT_EQ(fresh->get_TopNode(top.GetAddressOf()), S_OK);
  EXPECT_TRUE(top) << "the new heap kept its entry";
}

// 5(3(-,5)), Count 2: 3's right link closes a loop through the top. DestroyHeap cuts it and
// finishes, leaving an empty heap.
TEST_F(HeapClientLinkTest, DestroyHeapCutsTheLinkThatClosesALoopThroughTheTop) {
  add_with(5, L"5", 1);
  add_with(3, L"3", 2);
  ASSERT_EQ(find(3, L"3")->putref_RightChild(find(5, L"5").Get()), S_OK);
  EXPECT_EQ(destroy(t.Get()), S_OK);
  EXPECT_EQ(count(t.Get()), 0);
  ComPtr<_HeapNode> top;
  EXPECT_EQ(t->get_TopNode(top.GetAddressOf()), S_OK);
  EXPECT_FALSE(top);
  EXPECT_EQ(Element::live(), 0);
}

// A client's TopNode that is its own LeftChild and keeps the link when DestroyHeap cuts it.
TEST_F(HeapClientLinkTest, DestroyHeapEntersEachNodeOnceWhateverTheNodesAnswer) {
  auto top = client(5, L"top");
  auto* self = top.Get();
  top->left_getter = [self](_HeapNode** out) {
    self->AddRef();
    *out = self;
    return S_OK;
  };
  top->keeps_children = true;
  EXPECT_EQ(t->putref_TopNode(top.Get()), S_OK);
  EXPECT_EQ(t->put_Count(1), S_OK);
  EXPECT_EQ(destroy(t.Get()), S_OK);
  EXPECT_FALSE(top->refused()) << "DestroyHeap came round again " << top->calls << " times";
  EXPECT_EQ(count(t.Get()), 0);
  disarm(top.Get());
}

// A node the client holds keeps its ParentNode when the heap goes, also where Count was too small
// to reach it; the parent's child links are cut instead.
TEST_F(HeapClientLinkTest, AHeldNodeKeepsItsParentWhateverCount) {
  for (const LONG n : {3, 1, 0}) {
    SCOPED_TRACE("Count " + std::to_string(n));
    t = create<_Heap>(CLSID_Heap);
    add_with(5, L"5", 1);
    add_with(3, L"3", 2);
    add_with(8, L"8", 3);
    ComPtr<_HeapNode> held = find(8, L"8");
    EXPECT_EQ(t->put_Count(n), S_OK);
    t.Reset();
    ComPtr<_HeapNode> parent, left, right;
    EXPECT_EQ(held->get_ParentNode(parent.GetAddressOf()), S_OK);
    ASSERT_TRUE(parent);
    EXPECT_EQ(value(parent.Get()), 5);
    EXPECT_EQ(parent->get_LeftChild(left.GetAddressOf()), S_OK);
    EXPECT_EQ(parent->get_RightChild(right.GetAddressOf()), S_OK);
    EXPECT_FALSE(left);
    EXPECT_FALSE(right);
    EXPECT_EQ(Element::live(), 2) << "the held node and its parent keep their elements";
  }
}

}  // namespace
}  // namespace test

// Heap and Heap2 through the vtable: one typed body where they behave alike, then each tree's own
// deletion and teardown.
#include "tests/tree_support.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace test {
namespace {

// Drives both trees through their COM vtable and checks the results as text. A fixture templated
// on the tree interface creates a fresh tree for each test and wraps the calls, and shape()
// renders the nodes so that a whole structure is compared as one string. Elements carry ids and
// record their destruction, which lets tests check the order in which a deletion or teardown lets
// go. Shared behaviour runs for both trees, including links a client has written into loops;
// DestroyHeap and parent links are tested for Heap alone, and each tree has its own release order.
// kNotSet is what a search on an empty tree returns.
constexpr HRESULT kNotSet = static_cast<HRESULT>(0x800A005B);
// Ordered comparisons with NaN are false both ways, so a NaN is neither greater than nor less than
// a node's value. The placement and matching of NaN entries below follow from that.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fixture for one tree type. The helpers check the HRESULT of their calls themselves, so tests can
// use the returned values directly. An ASSERT that fails inside a void helper leaves only that
// helper, not the test that called it.
template <class Tree>
class TreeTest : public LibraryTest {
 protected:
  using Node = typename Kind<Tree>::Node;

  // The fixture's reference to the tree. Tests that call t.Reset() expect it to be the last one,
  // so a callback or local that keeps another reference would postpone the teardown they check.
  ComPtr<Tree> t;
  void SetUp() override {
    LibraryTest::SetUp();
    t = create<Tree>(Kind<Tree>::tree());
  }
  // The tree is released before the base fixture is torn down, the reverse of SetUp.
  void TearDown() override {
    t.Reset();
    LibraryTest::TearDown();
  }

  // Id 0 stores a null item. Otherwise the local reference to the element ends with this call,
  // which leaves the tree's node holding the last one: the element is then destroyed, and
  // last_release runs, when the node lets go of it.
  void add(float v, const wchar_t* key, int id = 0, std::function<void()> last_release = {}) {
    ComPtr<Element> e = id ? Element::make(id, std::move(last_release)) : nullptr;
    IDispatch* obj = e.Get();
    Bstr k(key);
    ComPtr<Node> result;
    ASSERT_EQ(t->Add(&obj, &v, k.address(), result.GetAddressOf()), S_OK);
    EXPECT_EQ(result.Get(), nullptr) << "Add always returns null";
  }
  // Returns null when nothing matches, which is still S_OK. On an empty tree the call fails
  // instead, so this helper needs at least one entry.
  ComPtr<Node> find(float v, const wchar_t* key) {
    Bstr k(key);
    ComPtr<Node> n;
    EXPECT_EQ(t->FindInHeap(&v, k.address(), n.GetAddressOf()), S_OK);
    return n;
  }
  bool del(const wchar_t* key, float v) {
    Bstr k(key);
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a Delete that left the result
    // unwritten would fail the check below.
    VARIANT_BOOL done = 7;
    EXPECT_EQ(t->Delete(k.get(), v, &done), S_OK);
    EXPECT_TRUE(done == VARIANT_TRUE || done == VARIANT_FALSE);
    return done == VARIANT_TRUE;
  }
  LONG count() {
    LONG n = 0;
    EXPECT_EQ(t->get_Count(&n), S_OK);
    return n;
  }
  ComPtr<Node> top() {
    ComPtr<Node> n;
    EXPECT_EQ(t->get_TopNode(n.GetAddressOf()), S_OK);
    return n;
  }
  static ComPtr<Node> left(Node* n) {
    ComPtr<Node> c;
    EXPECT_EQ(n->get_LeftChild(c.GetAddressOf()), S_OK);
    return c;
  }
  static ComPtr<Node> right(Node* n) {
    ComPtr<Node> c;
    EXPECT_EQ(n->get_RightChild(c.GetAddressOf()), S_OK);
    return c;
  }
  static float value(Node* n) {
    float v = 0;
    EXPECT_EQ(n->get_Value(&v), S_OK);
    return v;
  }
  // Built from pointer and length, so a key with an embedded NUL comes back whole instead of
  // ending at the NUL.
  static std::wstring key(Node* n) {
    Bstr b;
    EXPECT_EQ(n->get_ItemKey(b.put()), S_OK);
    return std::wstring(b.c_str(), b.length());
  }
  // The subtree as text, e.g. "50(30(20,40),70)"; "-" for a missing child.
  static std::string shape(Node* n) {
    // Recursive, with no guard against loops: use it only on small trees whose child links end.
    // Values are cut to whole numbers, so 0.5 would show as 0. A leaf prints without brackets,
    // which keeps "5" distinct from "5(-,8)".
    if (!n) return "-";
    auto l = left(n), r = right(n);
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value(n)));
    std::string s(std::isnan(value(n)) ? "NaN" : text);
    if (l || r) {
      s.append("(").append(shape(l.Get())).append(",").append(shape(r.Get())).append(")");
    }
    return s;
  }
  std::string shape() { return shape(top().Get()); }

  // Builds 50(30(20,40),70(60,80)). Ids follow the order of adding: 50 is 1, 30 is 2, 70 is 3, 20
  // is 4, 40 is 5, 60 is 6 and 80 is 7. The expected Element::destroyed() lists are read with this
  // mapping, so a changed order here changes them all.
  void add_example() {
    int id = 1;
    for (float v : {50.f, 30.f, 70.f, 20.f, 40.f, 60.f, 80.f})
      add(v, std::to_wstring(static_cast<int>(v)).c_str(), id++);
  }

  // Links a client may write into the tree 5(3,8) that leave no tree behind: loops of child links,
  // and for a kind with parent links (when asked for) loops of parent links too.
  struct Loop {
    const char* what;
    // Receives the nodes 5, 3 and 8 of the small tree as borrowed pointers, valid only during the
    // call.
    std::function<void(Node* top, Node* low, Node* high)> link;
  };
  // Gives four loops of child links, plus three of parent links for Heap when parent_links is
  // true. For Heap2 the flag has no effect.
  static std::vector<Loop> loops(bool parent_links) {
    std::vector<Loop> all = {
        {"the top is its own left child", [](Node* top, Node*, Node*) { EXPECT_EQ(top->putref_LeftChild(top), S_OK); }},
        {"a leaf is its own right child",
         [](Node*, Node* low, Node*) { EXPECT_EQ(low->putref_RightChild(low), S_OK); }},
        {"a leaf links back to the top",
         [](Node* top, Node* low, Node*) { EXPECT_EQ(low->putref_LeftChild(top), S_OK); }},
        {"two leaves link to each other",
         [](Node*, Node* low, Node* high) {
           // Together these two links make 3 and 8 each other's child, a loop that does not pass
           // through the top.
           EXPECT_EQ(low->putref_RightChild(high), S_OK);
           EXPECT_EQ(high->putref_LeftChild(low), S_OK);
         }},
    };
    // Has to be if constexpr: _HeapNode2 has no putref_ParentNode, so an ordinary if would not
    // compile for Heap2.
    if constexpr (std::is_same_v<Node, _HeapNode>) {
      if (parent_links) {
        all.push_back({"the top is its own parent",
                       [](Node* top, Node*, Node*) { EXPECT_EQ(top->putref_ParentNode(top), S_OK); }});
        all.push_back({"a leaf is its own parent",
                       [](Node*, Node* low, Node*) { EXPECT_EQ(low->putref_ParentNode(low), S_OK); }});
        all.push_back({"the top's parent is a leaf",
                       [](Node* top, Node*, Node* high) { EXPECT_EQ(top->putref_ParentNode(high), S_OK); }});
      }
    }
    return all;
  }
  // A new tree 5(3,8), elements 1 to 3, with `loop` written into it.
  void make_looped(const Loop& loop) {
    t = create<Tree>(Kind<Tree>::tree());
    add(5, L"5", 1);
    add(3, L"3", 2);
    add(8, L"8", 3);
    // The three searches finish before link runs, while the tree is still whole. The temporaries
    // hold the nodes until the statement ends, so a node that loses its place, such as 3 when the
    // top becomes its own left child, stays valid during the call.
    loop.link(find(5, L"5").Get(), find(3, L"3").Get(), find(8, L"8").Get());
  }

  // A chain of n library nodes linked by LeftChild (and ParentNode for Heap), as TopNode.
  void link_chain(int n) {
    // The factory is fetched once and reused, which avoids a class lookup for each of up to a
    // million nodes.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(Kind<Tree>::node(), CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    ComPtr<Node> head, tail;
    for (int i = 0; i < n; ++i) {
      ComPtr<Node> node;
      ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(Node), reinterpret_cast<void**>(node.GetAddressOf())), S_OK);
      // Values fall from n at the head to 1 at the last node, so the chain is in valid search
      // order. Floats hold whole numbers exactly up to 2^24, so a million distinct values keep
      // their exact value.
      EXPECT_EQ(node->put_Value(static_cast<float>(n - i)), S_OK);
      if (tail) {
        EXPECT_EQ(tail->putref_LeftChild(node.Get()), S_OK);
        if constexpr (std::is_same_v<Node, _HeapNode>) {
          EXPECT_EQ(node->putref_ParentNode(tail.Get()), S_OK);
        }
      } else {
        head = node;
      }
      tail = node;
    }
    EXPECT_EQ(t->putref_TopNode(head.Get()), S_OK);
    // The nodes were linked by hand and not through Add, so Count has to be set to match.
    EXPECT_EQ(t->put_Count(n), S_OK);
  }
};

// Each TYPED_TEST below runs once for Heap and once for Heap2. The base fixture depends on the
// type parameter, which is why inherited members are reached through this->.
TYPED_TEST_SUITE(TreeTest, Trees, TreeNames);

TYPED_TEST(TreeTest, NewTreeIsEmptyAndSearchesOnItFailWithObjectNotSet) {
  EXPECT_EQ(this->count(), 0);
  EXPECT_EQ(this->top().Get(), nullptr);
  // Starts as a non-null value, so the check for null proves that the call wrote it.
  // GetLeftMostElement succeeds with null on an empty tree, where the searches below fail.
  typename TestFixture::Node* n = reinterpret_cast<typename TestFixture::Node*>(1);
  ASSERT_EQ(this->t->GetLeftMostElement(&n), S_OK);
  EXPECT_EQ(n, nullptr);
  float v = 5;
  LONG side = 42;
  Bstr k(L"a");
  EXPECT_EQ(this->t->FindFreeSpace(&v, &side, &n), kNotSet);
  EXPECT_TRUE(raised(kNotSet, &__uuidof(TypeParam)));
  EXPECT_EQ(side, 42) << "LeftOrRight is not written on failure";
  EXPECT_EQ(this->t->FindInHeap(&v, k.address(), &n), kNotSet);
  EXPECT_TRUE(raised(kNotSet, &__uuidof(TypeParam)));
  VARIANT_BOOL done;
  EXPECT_EQ(this->t->Delete(k.get(), v, &done), kNotSet);
  EXPECT_TRUE(raised(kNotSet, &__uuidof(TypeParam)));
  EXPECT_EQ(this->count(), 0);
}

// The second 5 goes left at the top and then right of 3, giving 5(3(-,5),8). The second 3 ties
// with the first and becomes its left child, so a search from the top meets the older copy first
// while the leftmost walk ends at the newer one.
TYPED_TEST(TreeTest, TiesGoLeftAndTheFirstAddedMatchIsFound) {
  this->add(5, L"a", 1);
  this->add(3, L"b", 2);
  this->add(8, L"c", 3);
  this->add(5, L"d", 4);
  EXPECT_EQ(this->shape(), "5(3(-,5),8)");
  this->add(3, L"b", 5);  // the same value and key again
  auto found = this->find(3, L"b");
  ASSERT_TRUE(found);
  EXPECT_TRUE(this->left(found.Get())) << "the second copy hangs in the first one's left subtree";
  EXPECT_EQ(this->find(3, L"B").Get(), nullptr) << "keys are case-sensitive";
  EXPECT_EQ(this->find(4, L"b").Get(), nullptr);
  EXPECT_EQ(this->count(), 5);

  typename TestFixture::Node* leftmost = nullptr;
  ASSERT_EQ(this->t->GetLeftMostElement(&leftmost), S_OK);
  EXPECT_EQ(this->key(leftmost), L"b");
  EXPECT_NE(leftmost, found.Get()) << "of equal smallest values, the one added last";
  leftmost->Release();
}

TYPED_TEST(TreeTest, FindFreeSpaceTellsWhereAnAddWouldLandAndChangesNothing) {
  this->add(5, L"a");
  struct {
    float v;
    LONG side;
  } cases[] = {{7, 1}, {5, 0}, {3, 0}, {kNaN, 0}, {INFINITY, 1}, {-INFINITY, 0}};
  for (auto c : cases) {
    LONG side = 99;
    typename TestFixture::Node* n = nullptr;
    ASSERT_EQ(this->t->FindFreeSpace(&c.v, &side, &n), S_OK);
    EXPECT_EQ(side, c.side) << c.v;
    EXPECT_EQ(n, this->top().Get());
    n->Release();
  }
  EXPECT_EQ(this->count(), 1);
  EXPECT_EQ(this->shape(), "5");
}

// NaN is not greater than 10, so it goes left; 4 is not greater than NaN, so it goes left of that,
// giving 10(NaN(4,-),-). A match needs the values to be neither less nor greater, so with a NaN on
// either side the key alone decides.
TYPED_TEST(TreeTest, NaNHangsAtTheEndOfTheLeftEdgeAndMatchesAnyValue) {
  this->add(10, L"a");
  this->add(kNaN, L"n");
  this->add(4, L"b");
  EXPECT_EQ(this->shape(), "10(NaN(4,-),-)");
  auto found = this->find(kNaN, L"b");
  ASSERT_TRUE(found) << "a NaN search walks the left edge and matches on the key";
  EXPECT_EQ(this->value(found.Get()), 4);
  EXPECT_TRUE(std::isnan(this->value(this->find(10, L"n").Get())));
  EXPECT_TRUE(this->del(L"n", kNaN));
  EXPECT_EQ(this->shape(), "10(4,-)");
}

TYPED_TEST(TreeTest, KeysAreCodeUnitsWithTheirLength) {
  this->add(1, L"");
  // The two keys are the same up to the NUL and differ only after it. A comparison that stopped at
  // the NUL would take one for the other.
  Bstr with_nul(L"a\0b", 3), prefix(L"a\0c", 3);
  float v = 1;
  typename TestFixture::Node* n = nullptr;
  IDispatch* none = nullptr;
  ASSERT_EQ(this->t->Add(&none, &v, with_nul.address(), &n), S_OK);
  ComPtr<typename TestFixture::Node> hit, miss;
  EXPECT_EQ(this->t->FindInHeap(&v, with_nul.address(), hit.GetAddressOf()), S_OK);
  EXPECT_EQ(this->t->FindInHeap(&v, prefix.address(), miss.GetAddressOf()), S_OK);
  ASSERT_TRUE(hit);
  EXPECT_EQ(this->key(hit.Get()), std::wstring(L"a\0b", 3));
  EXPECT_EQ(miss.Get(), nullptr);
  BSTR null_key = nullptr;
  ComPtr<typename TestFixture::Node> empty;
  EXPECT_EQ(this->t->FindInHeap(&v, &null_key, empty.GetAddressOf()), S_OK);
  EXPECT_TRUE(empty) << "a null key is the empty key";
}

// Deleting 50 promotes its left child 30. The right subtree of 30, here 40, is displaced and hung
// at the left end of 70's subtree, below 60. Deleting 70 then promotes its right child 80, which
// takes over 60(40,-) as its left subtree. The order stays valid because everything displaced lies
// between the two subtrees.
TYPED_TEST(TreeTest, DeletingAlternatesThePromotedChild) {
  this->add_example();
  EXPECT_EQ(this->shape(), "50(30(20,40),70(60,80))");
  EXPECT_FALSE(this->del(L"50", 51));
  EXPECT_FALSE(this->del(L"5O", 50));
  EXPECT_EQ(this->count(), 7);
  EXPECT_TRUE(this->del(L"50", 50));
  EXPECT_EQ(this->shape(), "30(20,70(60(40,-),80))");
  EXPECT_EQ(this->count(), 6);
  EXPECT_TRUE(this->del(L"70", 70));
  EXPECT_EQ(this->shape(), "30(20,80(60(40,-),-))");
  EXPECT_EQ(this->count(), 5);
  EXPECT_EQ(Element::destroyed(), (std::vector<int>{1, 3}));
  // The next two-child deletion promotes the left child again; nothing is displaced.
  EXPECT_TRUE(this->del(L"30", 30));
  EXPECT_EQ(this->shape(), "20(-,80(60(40,-),-))");
}

// Starts as the right-leaning chain 5(-,8(-,9)), so the three deletions cover a top with one
// child, a leaf below the top, and the last node. The tree accepts entries again afterwards.
TYPED_TEST(TreeTest, DeletingLeavesAndSingleChildren) {
  this->add(5, L"a", 1);
  this->add(8, L"b", 2);
  this->add(9, L"c", 3);
  EXPECT_TRUE(this->del(L"a", 5));
  EXPECT_EQ(this->shape(), "8(-,9)");
  EXPECT_TRUE(this->del(L"c", 9));
  EXPECT_EQ(this->shape(), "8");
  EXPECT_TRUE(this->del(L"b", 8));
  EXPECT_EQ(this->top().Get(), nullptr);
  EXPECT_EQ(this->count(), 0);
  EXPECT_EQ(Element::live(), 0);
  this->add(1, L"again");
  EXPECT_EQ(this->shape(), "1");
}

TYPED_TEST(TreeTest, EqualEntriesAreDeletedNearestTheTopFirst) {
  // Keeps the tree non-empty after both "k" entries are gone. The third deletion then answers
  // False with S_OK, which del() expects, and not the failure an empty tree gives.
  this->add(9, L"other");
  this->add(5, L"k", 1);
  this->add(5, L"k", 2);
  EXPECT_TRUE(this->del(L"k", 5));
  EXPECT_EQ(Element::destroyed(), std::vector<int>{1});
  EXPECT_TRUE(this->del(L"k", 5));
  EXPECT_FALSE(this->del(L"k", 5));
}

TYPED_TEST(TreeTest, DeletedAndHeldNodesKeepTheirMembers) {
  this->add_example();
  auto fifty = this->find(50, L"50");
  ASSERT_TRUE(this->del(L"50", 50));
  EXPECT_EQ(this->value(this->left(fifty.Get()).Get()), 30);
  EXPECT_EQ(this->value(this->right(fifty.Get()).Get()), 70);
  EXPECT_EQ(this->key(fifty.Get()), L"50");
  ComPtr<IDispatch> item;
  EXPECT_EQ(fifty->get_Item(item.GetAddressOf()), S_OK);
  EXPECT_EQ(static_cast<Element*>(item.Get())->id(), 1);
  // This reference would keep element 1 alive past the release of its node and spoil the check of
  // destroyed() below.
  item.Reset();

  fifty.Reset();  // the deleted node goes with the last reference to it
  EXPECT_EQ(Element::destroyed(), std::vector<int>{1});

  auto thirty = this->find(30, L"30");  // now the top, with children 20 and 70
  this->t.Reset();                      // releasing the tree unlinks it; the held node survives with its own members
  EXPECT_EQ(this->left(thirty.Get()).Get(), nullptr);
  EXPECT_EQ(this->right(thirty.Get()).Get(), nullptr);
  EXPECT_EQ(this->key(thirty.Get()), L"30");
  EXPECT_EQ(thirty->get_Item(item.GetAddressOf()), S_OK);
  EXPECT_EQ(static_cast<Element*>(item.Get())->id(), 2);
  item.Reset();
  EXPECT_EQ(Element::live(), 1) << "only the held node's element is left";
  thirty.Reset();
}

// An element whose release calls back into the tree finds it whole: the deleted node and its
// element go only after the relinking and Count are final.
TYPED_TEST(TreeTest, ReleasingADeletedElementMayCallBackIntoTheTree) {
  LONG seen_count = -1;
  bool found = false;
  auto r = Element::make(1, [&] {
    EXPECT_EQ(this->t->get_Count(&seen_count), S_OK);
    found = static_cast<bool>(this->find(4, L"d"));
  });
  {
    IDispatch* obj = r.Get();
    float v = 5;
    Bstr k(L"a");
    typename TestFixture::Node* none = nullptr;
    ASSERT_EQ(this->t->Add(&obj, &v, k.address(), &none), S_OK);
    // Drops the test's own reference, leaving the tree's as the last, so the callback runs inside
    // Delete.
    r.Reset();
  }
  this->add(3, L"b");
  this->add(8, L"c");
  this->add(4, L"d");  // below 3: displaced when 5 gives way to 3
  ASSERT_TRUE(this->del(L"a", 5));
  EXPECT_EQ(seen_count, 3);
  EXPECT_TRUE(found);
}

// INT_MAX plus one wraps to INT_MIN and the Add still succeeds. Count is a stored number and not a
// tally of nodes: after put_Count(10) one more Add gives 11, though the tree holds two entries.
TYPED_TEST(TreeTest, CountWrapsAndIsActedOnAsStored) {
  EXPECT_EQ(this->t->put_Count(INT_MAX), S_OK);
  this->add(1, L"a");
  EXPECT_EQ(this->count(), INT_MIN);
  EXPECT_EQ(this->t->put_Count(10), S_OK);
  this->add(2, L"b");
  EXPECT_EQ(this->count(), 11);
}

TYPED_TEST(TreeTest, AMillionNodeChainIsWalkedAndReleasedWithoutDeepStack) {
  this->link_chain(1000000);
  typename TestFixture::Node* n = nullptr;
  ASSERT_EQ(this->t->GetLeftMostElement(&n), S_OK);
  EXPECT_EQ(this->value(n), 1);
  n->Release();
  // The chain's nodes have no key, which equals the empty key sought here, so only the value rules
  // out a match. 0.5 is below all the values, so the search walks the full chain.
  EXPECT_EQ(this->find(0.5f, L"").Get(), nullptr);
  this->add(0.5f, L"x", 1);
  EXPECT_TRUE(this->find(0.5f, L"x"));
  // Letting go of the chain by one nested call per node would need a million stack frames.
  this->t.Reset();
}

// The tree is empty, where valid searches and deletions return kNotSet. Getting E_POINTER shows
// that the pointers are checked first. A null BSTR is a valid key; a null pointer to the BSTR is
// not.
TYPED_TEST(TreeTest, NullPointersThroughTheVtable) {
  float v = 1;
  BSTR k = nullptr;
  IDispatch* o = nullptr;
  typename TestFixture::Node* n;
  LONG side;
  EXPECT_EQ(this->t->Add(nullptr, &v, &k, &n), E_POINTER);
  EXPECT_EQ(this->t->Add(&o, nullptr, &k, &n), E_POINTER);
  EXPECT_EQ(this->t->Add(&o, &v, nullptr, &n), E_POINTER);
  EXPECT_EQ(this->t->Add(&o, &v, &k, nullptr), E_POINTER);
  EXPECT_EQ(this->t->FindFreeSpace(&v, nullptr, &n), E_POINTER);
  EXPECT_EQ(this->t->FindFreeSpace(&v, &side, nullptr), E_POINTER);
  EXPECT_EQ(this->t->FindInHeap(&v, &k, nullptr), E_POINTER);
  EXPECT_EQ(this->t->Delete(k, v, nullptr), E_POINTER);
  EXPECT_EQ(this->t->get_TopNode(nullptr), E_POINTER);
  EXPECT_EQ(this->count(), 0);
}

// Links a client may write that leave no tree behind: the last Release still ends, and lets go of
// every node and element, whatever Count says.
TYPED_TEST(TreeTest, ReleaseEndsOnLoopsOfLinks) {
  for (const auto& loop : this->loops(true)) {
    // For three nodes these are a correct Count, one too low, zero, and one too high.
    for (const LONG count : {3, 1, 0, 9}) {
      SCOPED_TRACE(std::string(loop.what) + ", Count " + std::to_string(count));
      this->make_looped(loop);
      EXPECT_EQ(this->t->put_Count(count), S_OK);
      this->t.Reset();  // returns, having let go of everything
      EXPECT_EQ(Element::live(), 0);
      EXPECT_EQ(can_unload_now(), S_OK);
    }
  }
}

// An element that the last Release lets go of finds Count already lowered for it (Heap2's teardown
// leaves Count alone).
TYPED_TEST(TreeTest, AnElementLetGoOfByReleaseSeesCountFinal) {
  std::vector<LONG> seen;
  // A plain pointer on purpose. A counted reference captured by the callbacks would be held by the
  // tree's own elements, and t.Reset() would no longer be the last release.
  TypeParam* dying = this->t.Get();
  auto record = [&seen, dying] {
    LONG n = -1;
    EXPECT_EQ(dying->get_Count(&n), S_OK);
    seen.push_back(n);
  };
  this->add(5, L"5", 1, record);
  this->add(3, L"3", 2, record);
  this->add(8, L"8", 3, record);
  this->t.Reset();
  const bool counted = std::is_same_v<TypeParam, _Heap>;
  // Heap lets go of 3, 8 and 5 in turn and lowers Count before each release, hence 2, 1, 0.
  const std::vector<LONG> expected = counted ? std::vector<LONG>{2, 1, 0} : std::vector<LONG>{3, 3, 3};
  EXPECT_EQ(seen, expected);
}

// Heap only ---------------------------------------------------------------------------------------

class HeapTest : public TreeTest<_Heap> {
 protected:
  static ComPtr<_HeapNode> parent(_HeapNode* n) {
    ComPtr<_HeapNode> p;
    EXPECT_EQ(n->get_ParentNode(p.GetAddressOf()), S_OK);
    return p;
  }
  bool destroy() {
    // Starts as True, so the check for False also proves that DestroyHeap writes its result when
    // it fails.
    VARIANT_BOOL r = VARIANT_TRUE;
    last_hr = t->DestroyHeap(&r);
    EXPECT_EQ(r, VARIANT_FALSE) << "DestroyHeap always returns False";
    return SUCCEEDED(last_hr);
  }
  // Result of the latest destroy(), kept for tests that need the exact failure code and not just
  // the bool.
  HRESULT last_hr = S_OK;
};

// Follows the same two deletions as the alternation test. The parent link has to change for the
// displaced node (40 now under 60), for the promoted one (80 now under 30) and for a subtree that
// gets a new parent (60 now under 80).
TEST_F(HeapTest, DeletionKeepsParentLinks) {
  add_example();
  ASSERT_TRUE(del(L"50", 50));
  EXPECT_EQ(parent(top().Get()).Get(), nullptr);
  EXPECT_EQ(parent(find(40, L"40").Get()).Get(), find(60, L"60").Get());
  EXPECT_EQ(parent(find(70, L"70").Get()).Get(), find(30, L"30").Get());
  ASSERT_TRUE(del(L"70", 70));
  EXPECT_EQ(parent(find(80, L"80").Get()).Get(), find(30, L"30").Get());
  EXPECT_EQ(parent(find(60, L"60").Get()).Get(), find(80, L"80").Get());
}

TEST_F(HeapTest, DestroyHeapUnlinksInPostOrder) {
  add_example();
  EXPECT_TRUE(destroy());
  EXPECT_EQ(Element::destroyed(), (std::vector<int>{4, 5, 2, 6, 7, 3, 1}));  // 20 40 30 60 80 70 50
  EXPECT_EQ(top().Get(), nullptr);
  EXPECT_EQ(count(), 0);
  add_example();  // usable again; the alternation was not reset
  ASSERT_TRUE(del(L"50", 50));
  EXPECT_EQ(shape(), "30(20,70(60(40,-),80))");
}

// The walk unlinks one node for each unit of Count. With Count 0 nothing happens; with 1 only the
// leaf 3 goes. With 3 for the remaining two nodes, 8 and 5 go, Count drops to 1, and the call
// fails because TopNode is null. The nodes it has unlinked by then stay unlinked.
TEST_F(HeapTest, DestroyHeapIsDrivenByCount) {
  add(5, L"a", 1);
  add(3, L"b", 2);
  add(8, L"c", 3);
  EXPECT_EQ(t->put_Count(0), S_OK);
  EXPECT_TRUE(destroy());
  EXPECT_EQ(shape(), "5(3,8)");
  EXPECT_EQ(t->put_Count(1), S_OK);
  EXPECT_TRUE(destroy());
  EXPECT_EQ(shape(), "5(-,8)") << "Count 1 unlinks only the first leaf";
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(t->put_Count(3), S_OK);  // one more than the two nodes
  EXPECT_FALSE(destroy());
  EXPECT_EQ(last_hr, kNotSet);
  EXPECT_EQ(top().Get(), nullptr);
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(destroy()) << "TopNode null and Count positive: fails at once";
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(Element::live(), 0);
}

// With NaN values the side of a child cannot be told from the values: the link that holds it can.
TEST_F(HeapTest, ChildrenAreUnlinkedFromTheLinkThatHoldsThem) {
  add(10, L"top", 1);
  add(kNaN, L"nan", 2);
  add(20, L"r", 3);
  add(5, L"l", 4);
  EXPECT_EQ(shape(), "10(NaN(5,-),20)");
  // NaN is the left child and is promoted. It has no right subtree to displace, so it simply takes
  // over 20 as its right child. Comparing 5 or 20 with NaN then says nothing about which side they
  // hang on.
  ASSERT_TRUE(del(L"top", 10));
  EXPECT_EQ(shape(), "NaN(5,20)");
  EXPECT_TRUE(destroy());
  EXPECT_EQ(top().Get(), nullptr);
  EXPECT_EQ(Element::live(), 0);
}

TEST_F(HeapTest, TerminateUnlinksWhatASmallCountLeaves) {
  add_example();
  EXPECT_EQ(t->put_Count(2), S_OK);
  t.Reset();
  EXPECT_EQ(Element::live(), 0);
}

// DestroyHeap on child links a client wrote into a loop: the walk cuts a link of the loop and goes
// on, so the call returns (what it unlinks of such a structure is up to Count and the links), and the
// Heap still lets go of everything afterwards.
TEST_F(HeapTest, DestroyHeapEndsOnLoopsOfChildLinks) {
  for (const auto& loop : loops(false)) {
    SCOPED_TRACE(loop.what);
    make_looped(loop);
    // The result is ignored on purpose: Count is 3, but a loop may leave fewer nodes within reach,
    // so success and failure are both acceptable. What counts is that the call returns.
    destroy();
    t.Reset();
    EXPECT_EQ(Element::live(), 0);
    EXPECT_EQ(can_unload_now(), S_OK);
  }
}

TEST_F(HeapTest, DestroyHeapLetsGoOnceCountIsFinal) {
  std::vector<LONG> seen;
  auto record = [&] { seen.push_back(count()); };
  add(5, L"5", 1, record);
  add(3, L"3", 2, record);
  add(8, L"8", 3, record);
  EXPECT_TRUE(destroy());
  EXPECT_EQ(seen, (std::vector<LONG>{2, 1, 0}));
}

// The tree is 5(3,8(7,-)). Unlinking 3 releases element 2, whose callback starts a second walk
// with Count at 3. That walk unlinks 7, 8 and 5, and the outer one then finds Count at 0 and
// succeeds without touching a null TopNode.
TEST_F(HeapTest, ANestedDestroyHeapFromARelease) {
  HRESULT nested = E_FAIL;
  add(5, L"5", 1);
  add(3, L"3", 2, [&] {
    VARIANT_BOOL r;
    nested = t->DestroyHeap(&r);
  });
  add(8, L"8", 3);
  add(7, L"7", 4);
  EXPECT_TRUE(destroy());
  EXPECT_EQ(nested, S_OK) << "the nested walk sees the right Count";
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(top().Get(), nullptr);
  EXPECT_EQ(Element::live(), 0);
}

// An element's release adds an entry while DestroyHeap runs: the new node (made, as like as not,
// where the node just let go of was) is unlinked and counted like the others.
TEST_F(HeapTest, DestroyHeapUnlinksWhatAnElementsReleaseAdds) {
  add(5, L"5", 1);
  // When 3 goes, 4 is added in its place on the left of 5, and Count goes from 2 back to 3. The
  // walk then takes 4, 8 and 5, which gives the ids 2, 4, 3, 1.
  add(3, L"3", 2, [&] { add(4, L"4", 4); });
  add(8, L"8", 3);
  EXPECT_TRUE(destroy());
  EXPECT_EQ(Element::destroyed(), (std::vector<int>{2, 4, 3, 1}));
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(top().Get(), nullptr);
}

// The last Release lets go in DestroyHeap's order, also past the end of a small Count: the walk
// goes on to the last node (each keeping its parent alive until it goes).
TEST_F(HeapTest, ReleaseOrder) {
  struct Case {
    LONG count;
    std::vector<int> order;
  };
  const Case cases[] = {
      {7, {4, 5, 2, 6, 7, 3, 1}},  // 20 40 30 60 80 70 50
      {2, {4, 5, 2, 6, 7, 3, 1}},
      {0, {4, 5, 2, 6, 7, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Count " + std::to_string(c.count));
    t = create<_Heap>(CLSID_Heap);
    // Cleared after the assignment above has let go of any previous tree, so the list holds only
    // this case's elements.
    Element::destroyed().clear();
    add_example();
    EXPECT_EQ(t->put_Count(c.count), S_OK);
    t.Reset();
    EXPECT_EQ(Element::destroyed(), c.order);
  }
}

// Heap2 only --------------------------------------------------------------------------------------

class Heap2Test : public TreeTest<_Heap2> {};

// Unlike Heap's post-order, the children of both 30 and 70 go before either of those two nodes
// does: 20, 40, 60 and 80 come first, then 30 and 70, then the top.
TEST_F(Heap2Test, TeardownClearsChildrenBeforeParentsLeftBeforeRight) {
  add_example();
  t.Reset();
  EXPECT_EQ(Element::destroyed(), (std::vector<int>{4, 5, 6, 7, 2, 3, 1}));  // 20 40 60 80 30 70 50
}

}  // namespace
}  // namespace test

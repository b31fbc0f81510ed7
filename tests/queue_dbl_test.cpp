// QueueDBL and QueueDBLItem through the vtable: ends chosen by flag, element lifetimes, a Count
// written by the client, and teardown of long chains.
#include "tests/support.h"

#include <climits>

namespace test {
namespace {

// Drives the double-ended queue and its link objects through their COM interfaces and checks which
// end a call works at, what Count reads and when elements die. The fixture's static helpers wrap
// Add, get_Count and the two end getters and record a failure on an unexpected HRESULT. A test
// often passes a temporary element, which leaves the queue with the sole count on it, and then
// reads Element::live() or the ids logged in Element::destroyed(). That log is shared state, so a
// test that repeats a scenario clears it first.
class QueueDBLTest : public LibraryTest {
 protected:
  static ComPtr<_QueueDBL> make_queue() { return create<_QueueDBL>(CLSID_QueueDBL); }

  static void add(_QueueDBL* q, IDispatch* e, LONG flag) {
    IDispatch* item = e;
    // ASSERT_EQ leaves only this helper on failure; the calling test records the failure and goes
    // on.
    ASSERT_EQ(q->Add(&item, &flag), S_OK);
  }
  static void add(_QueueDBL* q, IDispatch* e) {
    IDispatch* item = e;
    ASSERT_EQ(q->Add(&item, nullptr), S_OK);
  }
  static LONG count(_QueueDBL* q) {
    LONG n = 0;
    EXPECT_EQ(q->get_Count(&n), S_OK);
    return n;
  }
  static IDispatch* first(_QueueDBL* q) { return end_of(q, true); }
  static IDispatch* last(_QueueDBL* q) { return end_of(q, false); }

  // The element at one end; the count taken is dropped at once (the queue still holds one).
  static IDispatch* end_of(_QueueDBL* q, bool head) {
    // The non-null marker shows that the getter itself writes null for an empty queue; starting
    // from nullptr would hide a getter that writes nothing.
    IDispatch* e = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(head ? q->get_FirstElement(&e) : q->get_LastElement(&e), S_OK);
    if (e) e->Release();
    // The pointer returned carries no count, so callers only compare it and must not use it once
    // the queue may have dropped the element.
    return e;
  }
};

struct FlagCase {
  LONG flag;
  bool head;
};

class QueueDBLFlagTest : public QueueDBLTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(QueueDBLFlagTest, OnlyTheLowestBitChoosesTheEnd) {
  const FlagCase c = GetParam();
  auto q = make_queue();
  auto a = Element::make(1), b = Element::make(2);
  add(q.Get(), a.Get(), 1);
  // With a already in place, the end b lands at shows which way the flag was read: flag 3 gives b,
  // a and flag 2 gives a, b.
  add(q.Get(), b.Get(), c.flag);
  EXPECT_EQ(first(q.Get()), c.head ? b.Get() : a.Get());
  EXPECT_EQ(last(q.Get()), c.head ? a.Get() : b.Get());

  LONG flag = c.flag;
  ASSERT_EQ(q->Remove(&flag), S_OK);
  EXPECT_EQ(flag, c.flag) << "the flag is never written";
  EXPECT_EQ(count(q.Get()), 1);
  EXPECT_EQ(first(q.Get()), a.Get()) << "b went from the end it was added at";
}

// The values separate "lowest bit set" from "nonzero" and from "positive": 2 is nonzero yet means
// the tail, -1 is negative yet means the head. INT_MIN is even and INT_MAX odd, so the extremes
// fall on different sides.
INSTANTIATE_TEST_SUITE_P(Flags, QueueDBLFlagTest,
                         ::testing::Values(FlagCase{1, true}, FlagCase{3, true}, FlagCase{-1, true}, FlagCase{0, false},
                                           FlagCase{2, false}, FlagCase{-2, false}, FlagCase{INT_MIN, false},
                                           FlagCase{INT_MAX, true}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) {
                           const LONG f = info.param.flag;
                           // Test names may not contain a minus sign, so -2 becomes "minus2".
                           // Widening to long long comes before the negation because -INT_MIN does
                           // not fit in a LONG.
                           return (f < 0 ? "minus" + std::to_string(-static_cast<long long>(f)) : std::to_string(f));
                         });

TEST_F(QueueDBLTest, FreshQueueIsEmpty) {
  auto q = make_queue();
  EXPECT_EQ(count(q.Get()), 0);
  EXPECT_EQ(first(q.Get()), nullptr);
  EXPECT_EQ(last(q.Get()), nullptr);
  // Removing from an empty queue succeeds and must leave Count at 0 rather than take it to -1.
  EXPECT_EQ(q->Remove(nullptr), S_OK);
  EXPECT_EQ(count(q.Get()), 0);
}

TEST_F(QueueDBLTest, DefaultsWorkAtTheHeadSoTheQueueIsLastInFirstOut) {
  auto q = make_queue();
  std::vector<ComPtr<Element>> e;
  for (int i = 0; i < 4; ++i) {
    // The vector keeps its own count on the elements, so the pointers compared below stay valid
    // after the queue lets go of them.
    e.push_back(Element::make(i));
    add(q.Get(), e.back().Get());
  }
  for (int i = 3; i >= 0; --i) {
    EXPECT_EQ(first(q.Get()), e[i].Get());
    ASSERT_EQ(q->Remove(nullptr), S_OK);
  }
  EXPECT_EQ(count(q.Get()), 0);
}

TEST_F(QueueDBLTest, TailAddWithHeadRemoveIsFirstInFirstOut) {
  auto q = make_queue();
  std::vector<ComPtr<Element>> e;
  for (int i = 0; i < 4; ++i) {
    e.push_back(Element::make(i));
    add(q.Get(), e.back().Get(), 0);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(first(q.Get()), e[i].Get());
    // The flag is passed explicitly here, so the head is chosen by value 1 and not by the null
    // default.
    LONG head = 1;
    ASSERT_EQ(q->Remove(&head), S_OK);
  }
}

TEST_F(QueueDBLTest, NullAndRepeatedElementsEachTakeALink) {
  auto q = make_queue();
  auto a = Element::make(1);
  add(q.Get(), nullptr);
  EXPECT_EQ(count(q.Get()), 1);
  // A null first element looks the same as an empty queue; only Count, 1 here, tells them apart.
  EXPECT_EQ(first(q.Get()), nullptr);
  add(q.Get(), a.Get(), 0);
  add(q.Get(), a.Get(), 0);
  EXPECT_EQ(count(q.Get()), 3);
  // One count is the client's and two belong to the two links that hold the same element.
  EXPECT_EQ(a->refs(), 3);
  LONG tail = 0;
  ASSERT_EQ(q->Remove(&tail), S_OK);
  EXPECT_EQ(a->refs(), 2);
}

TEST_F(QueueDBLTest, LastRemovedElementLivesUntilTheNextAdd) {
  // Both ends are tried because the end that Remove does not work at is the one that keeps the
  // link, and the next Add must replace it either way.
  for (const LONG end : {1, 0}) {
    Element::destroyed().clear();
    auto q = make_queue();
    add(q.Get(), Element::make(1).Get());
    LONG flag = end;
    ASSERT_EQ(q->Remove(&flag), S_OK);
    EXPECT_EQ(count(q.Get()), 0);
    EXPECT_EQ(first(q.Get()), nullptr);
    EXPECT_EQ(Element::live(), 1) << "the other end still refers to the removed link";
    add(q.Get(), Element::make(2).Get(), end);
    EXPECT_EQ(Element::destroyed(), std::vector<int>{1});
  }
}

TEST_F(QueueDBLTest, LastRemovedElementLivesUntilTheQueueEnds) {
  auto q = make_queue();
  add(q.Get(), Element::make(1).Get());
  ASSERT_EQ(q->Remove(nullptr), S_OK);
  EXPECT_EQ(Element::live(), 1);
  q.Reset();
  EXPECT_EQ(Element::live(), 0);
}

TEST_F(QueueDBLTest, TeardownReleasesInnerElementsHeadToTailThenTheEnds) {
  auto q = make_queue();
  // Each temporary drops its count when the statement ends, so destruction marks the moment the
  // queue lets go.
  for (int i = 1; i <= 6; ++i) add(q.Get(), Element::make(i).Get(), 0);
  auto held = Element::make(7);
  add(q.Get(), held.Get(), 0);
  q.Reset();
  // Element 7 is the tail end and is missing from the log because held still has a count on it;
  // element 1, the head end, goes after the inner 2 to 6.
  EXPECT_EQ(Element::destroyed(), (std::vector<int>{2, 3, 4, 5, 6, 1}));
  EXPECT_EQ(held->refs(), 1) << "the client's element stays";
}

TEST_F(QueueDBLTest, RemovingANonLastLinkReleasesItsElementAtOnce) {
  auto q = make_queue();
  for (int i = 1; i <= 3; ++i) add(q.Get(), Element::make(i).Get(), 0);
  ASSERT_EQ(q->Remove(nullptr), S_OK);
  LONG tail = 0;
  ASSERT_EQ(q->Remove(&tail), S_OK);
  // Element 2 is the one left. Neither removal emptied the queue, so neither 1 nor 3 was kept back
  // by the opposite end.
  EXPECT_EQ(Element::destroyed(), (std::vector<int>{1, 3}));
}

TEST_F(QueueDBLTest, WrittenCountIsActedOnAsStored) {
  auto q = make_queue();
  for (int i = 1; i <= 3; ++i) add(q.Get(), Element::make(i).Get(), 0);

  ASSERT_EQ(q->put_Count(0), S_OK);
  EXPECT_EQ(q->Remove(nullptr), S_OK);
  EXPECT_EQ(Element::live(), 3) << "Count 0: Remove does nothing";

  // A negative Count makes the ends read as null, yet Remove still unlinks the head and counts
  // down, from -1 to -2. Only a Count of exactly 0 stops it.
  ASSERT_EQ(q->put_Count(-1), S_OK);
  EXPECT_EQ(first(q.Get()), nullptr);
  EXPECT_EQ(last(q.Get()), nullptr);
  ASSERT_EQ(q->Remove(nullptr), S_OK);
  EXPECT_EQ(count(q.Get()), -2);
  EXPECT_EQ(Element::destroyed(), std::vector<int>{1});

  // Count wraps in both directions: an Add takes INT_MAX to INT_MIN, and a Remove takes INT_MIN
  // back to INT_MAX.
  ASSERT_EQ(q->put_Count(INT_MAX), S_OK);
  add(q.Get(), Element::make(4).Get(), 0);
  EXPECT_EQ(count(q.Get()), INT_MIN);
  ASSERT_EQ(q->put_Count(INT_MIN), S_OK);
  LONG tail = 0;
  ASSERT_EQ(q->Remove(&tail), S_OK);
  EXPECT_EQ(count(q.Get()), INT_MAX);
}

TEST_F(QueueDBLTest, NullEndWithPositiveCountFailsAndChangesNothing) {
  auto q = make_queue();
  // The queue has no links, but a Count of 2 makes the calls look for one at the ends, so they
  // must fail instead of reporting an empty queue.
  ASSERT_EQ(q->put_Count(2), S_OK);
  IDispatch* e = reinterpret_cast<IDispatch*>(1);
  EXPECT_EQ(q->get_FirstElement(&e), static_cast<HRESULT>(0x800A005B));
  EXPECT_TRUE(raised(static_cast<HRESULT>(0x800A005B), &IID__QueueDBL));
  EXPECT_EQ(q->get_LastElement(&e), static_cast<HRESULT>(0x800A005B));
  EXPECT_TRUE(raised(static_cast<HRESULT>(0x800A005B), &IID__QueueDBL));
  EXPECT_EQ(q->Remove(nullptr), static_cast<HRESULT>(0x800A005B));
  EXPECT_TRUE(raised(static_cast<HRESULT>(0x800A005B), &IID__QueueDBL));
  LONG tail = 0;
  EXPECT_EQ(q->Remove(&tail), static_cast<HRESULT>(0x800A005B));
  EXPECT_TRUE(raised(static_cast<HRESULT>(0x800A005B), &IID__QueueDBL));
  EXPECT_EQ(tail, 0) << "the flag is never written";
  for (const LONG flag : {1, 0}) {
    auto a = Element::make(1);
    IDispatch* item = a.Get();
    LONG f = flag;
    EXPECT_EQ(q->Add(&item, &f), static_cast<HRESULT>(0x800A005B));
    EXPECT_TRUE(raised(static_cast<HRESULT>(0x800A005B), &IID__QueueDBL));
    EXPECT_EQ(a->refs(), 1) << "the new link is discarded with its count on the element";
  }
  // Count is still the written 2: neither the failed Remove calls nor the failed Add calls moved
  // it.
  EXPECT_EQ(count(q.Get()), 2);
}

TEST_F(QueueDBLTest, AddOnWrittenZeroCountReclaimsTheCutOffChain) {
  auto q = make_queue();
  for (int i = 1; i <= 4; ++i) add(q.Get(), Element::make(i).Get(), 0);
  ASSERT_EQ(q->put_Count(0), S_OK);
  add(q.Get(), Element::make(5).Get());
  // With Count 0 the Add starts a new chain and drops the old one in teardown order: inner links 2
  // and 3, then the ends 1 and 4.
  EXPECT_EQ(Element::destroyed(), (std::vector<int>{2, 3, 1, 4}));
  EXPECT_EQ(count(q.Get()), 1);
}

TEST_F(QueueDBLTest, TerminateReclaimsLinksReachableOnlyBackwards) {
  auto q = make_queue();
  for (int i = 1; i <= 3; ++i) add(q.Get(), Element::make(i).Get(), 0);
  // Count 5 is higher than the three links present, so after three removals it still reads 2 and
  // the queue does not treat itself as empty.
  ASSERT_EQ(q->put_Count(5), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(q->Remove(nullptr), S_OK);  // head end now null, tail still the third link
  EXPECT_EQ(q->Remove(nullptr), static_cast<HRESULT>(0x800A005B));
  add(q.Get(), Element::make(4).Get(), 0);  // chains 3 <-> 4 from the tail only
  // Elements 1 and 2 went with their links; 3 and 4 remain, out of reach from the head.
  EXPECT_EQ(Element::live(), 2);
  q.Reset();
  EXPECT_EQ(Element::live(), 0);
}

// An element whose release calls back into the queue finds the queue whole: Count and both ends
// are final before anything is let go.
TEST_F(QueueDBLTest, ReleasingAnElementMayCallBackIntoTheQueue) {
  auto q = make_queue();
  auto y = Element::make(2), x = Element::make(1);
  // The -1 start value shows whether the callback ran at all.
  LONG seen_count = -1;
  auto a = Element::make(3, [&] {
    EXPECT_EQ(q->get_Count(&seen_count), S_OK);
    add(q.Get(), y.Get());
  });
  add(q.Get(), a.Get());
  a.Reset();
  ASSERT_EQ(q->Remove(nullptr), S_OK);  // the queue's far end still holds a
  add(q.Get(), x.Get(), 0);             // replaces both ends: a goes, and adds y
  // The callback read 1 because x was already counted when a was released; the nested Add of y
  // then made it 2.
  EXPECT_EQ(seen_count, 1);
  EXPECT_EQ(count(q.Get()), 2);
  EXPECT_EQ(first(q.Get()), y.Get());
  EXPECT_EQ(last(q.Get()), x.Get());

  auto b = Element::make(4, [&] { EXPECT_EQ(q->get_Count(&seen_count), S_OK); });
  add(q.Get(), b.Get());  // at the head, before y
  b.Reset();
  ASSERT_EQ(q->Remove(nullptr), S_OK);
  EXPECT_EQ(seen_count, 2) << "Count is final before the removed link lets go of its element";
}

TEST_F(QueueDBLTest, NullPointersThroughTheVtable) {
  auto q = make_queue();
  EXPECT_EQ(q->get_Count(nullptr), E_POINTER);
  EXPECT_EQ(q->get_FirstElement(nullptr), E_POINTER);
  EXPECT_EQ(q->get_LastElement(nullptr), E_POINTER);
  // A null pointer to the element argument is an error, unlike a valid pointer to a null element,
  // which takes a link.
  EXPECT_EQ(q->Add(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(count(q.Get()), 0);
  auto item = create<_QueueDBLItem>(CLSID_QueueDBLItem);
  EXPECT_EQ(item->get_Data(nullptr), E_POINTER);
  EXPECT_EQ(item->get_NextElement(nullptr), E_POINTER);
  EXPECT_EQ(item->get_PrevElement(nullptr), E_POINTER);
}

TEST_F(QueueDBLTest, MillionElementQueueIsReleasedInOnePass) {
  auto q = make_queue();
  auto e = Element::make(1);
  // The flag alternates 0 and 1, so the chain grows at both ends. A teardown that nested one
  // release call in another per link could exhaust the stack at this length.
  for (int i = 0; i < 1000000; ++i) add(q.Get(), e.Get(), i & 1);
  EXPECT_EQ(count(q.Get()), 1000000);
  q.Reset();
  EXPECT_EQ(e->refs(), 1);
}

TEST_F(QueueDBLTest, ClientLinksAreMembersOnlyAndLongChainsReleaseFlat) {
  auto item = create<_QueueDBLItem>(CLSID_QueueDBLItem);
  IDispatch* d = reinterpret_cast<IDispatch*>(1);
  ASSERT_EQ(item->get_Data(&d), S_OK);
  EXPECT_EQ(d, nullptr);
  auto e = Element::make(1);
  ASSERT_EQ(item->putref_Data(e.Get()), S_OK);
  ASSERT_EQ(item->putref_NextElement(item.Get()), S_OK);  // a cycle the client made
  // While the item links to itself it holds a count on itself, so the cycle has to be broken
  // before the client's last release can free it.
  ASSERT_EQ(item->putref_NextElement(nullptr), S_OK);
  ASSERT_EQ(item->putref_Data(nullptr), S_OK);
  EXPECT_EQ(e->refs(), 1);

  // A client-built chain as deep as a million links, released from its head.
  ComPtr<IClassFactory> factory;
  // Fetching the class factory once spares a class lookup for each of the million items.
  ASSERT_EQ(CoGetClassObject(CLSID_QueueDBLItem, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  ComPtr<_QueueDBLItem> head;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID__QueueDBLItem, reinterpret_cast<void**>(head.GetAddressOf())), S_OK);
  _QueueDBLItem* tail = head.Get();
  for (int i = 0; i < 1000000; ++i) {
    ComPtr<_QueueDBLItem> next;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID__QueueDBLItem, reinterpret_cast<void**>(next.GetAddressOf())), S_OK);
    ASSERT_EQ(tail->putref_NextElement(next.Get()), S_OK);
    // The raw pointer outlives next because the link before it now holds a count on the new item.
    tail = next.Get();
  }
  head.Reset();
}

}  // namespace
}  // namespace test

// Stack and Queue through the vtable: order, element lifetimes, a Count written by the client.
#include "tests/support.h"

#include <climits>

namespace test {
namespace {

// Exercises the stack and the queue through their COM interfaces, checking the order of elements,
// their reference counts and the effect of a Count that does not match the contents. The stack
// fixture owns one stack per test, created after the base set-up and released before the base
// teardown. The queue tests create their own and pass it to static helpers. In both fixtures an
// element comes back as its id and null as 0, so the tests give real elements ids from 1 up. When
// an element dies is read from the shared Element::live() and Element::destroyed().
class StackTest : public LibraryTest {
 protected:
  ComPtr<_Stack> s = nullptr;
  void SetUp() override {
    LibraryTest::SetUp();
    s = create<_Stack>(CLSID_Stack);
  }
  void TearDown() override {
    s.Reset();
    LibraryTest::TearDown();
  }
  HRESULT push(IDispatch* e) {
    IDispatch* p = e;
    return s->Push(&p);
  }
  // Pops and returns the element's id (0 for null), or -1 on failure.
  int pop() {
    ComPtr<IDispatch> p;
    if (FAILED(s->Pop(p.GetAddressOf()))) return -1;
    // The cast relies on the tests pushing nothing but Element objects or null. The id is read
    // before p drops the count it was handed, which may be the last one.
    return p ? static_cast<Element*>(p.Get())->id() : 0;
  }
  LONG count() {
    LONG n = 0;
    EXPECT_EQ(s->get_Count(&n), S_OK);
    return n;
  }
};

TEST_F(StackTest, LastInFirstOutAndNullWhenEmpty) {
  EXPECT_EQ(pop(), 0);
  EXPECT_EQ(count(), 0);
  for (int id : {1, 2, 3}) ASSERT_EQ(push(Element::make(id).Get()), S_OK);
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(pop(), 3) << "the popped element comes back alive though the stack held its only count";
  EXPECT_EQ(pop(), 2);
  EXPECT_EQ(pop(), 1);
  EXPECT_EQ(pop(), 0);
  EXPECT_EQ(count(), 0);
  // Each element died when pop() dropped the count it was handed, so the log follows the order of
  // the pops.
  EXPECT_EQ(Element::destroyed(), (std::vector<int>{3, 2, 1}));
}

TEST_F(StackTest, NullAndRepeatedElements) {
  auto a = Element::make(1);
  ASSERT_EQ(push(nullptr), S_OK);
  ASSERT_EQ(push(a.Get()), S_OK);
  ASSERT_EQ(push(a.Get()), S_OK);
  EXPECT_EQ(a->refs(), 3);
  EXPECT_EQ(pop(), 1);
  EXPECT_EQ(pop(), 1);
  // This 0 is the pushed null and not an empty stack: Count falls from 3 to 0 over exactly three
  // pops.
  EXPECT_EQ(pop(), 0);
  EXPECT_EQ(count(), 0);
}

TEST_F(StackTest, ReleasingTheStackReleasesWhatTheClientDoesNotHold) {
  auto held = Element::make(9);
  for (int id : {1, 2}) ASSERT_EQ(push(Element::make(id).Get()), S_OK);
  ASSERT_EQ(push(held.Get()), S_OK);
  // Elements 1 and 2 go with the stack, while held drops from two counts to the client's one.
  s.Reset();
  EXPECT_EQ(Element::live(), 1);
  EXPECT_EQ(held->refs(), 1);
}

TEST_F(StackTest, CountWrittenToZeroMakesThePushAppendAtTheBottom) {
  for (int id : {1, 2, 3}) ASSERT_EQ(push(Element::make(id).Get()), S_OK);  // C=3, B=2, A=1 held, top first
  ASSERT_EQ(s->put_Count(0), S_OK);
  ASSERT_EQ(push(Element::make(4).Get()), S_OK);
  EXPECT_EQ(count(), 1);
  // Element 4 went below 3, 2 and 1, so the pop returns 3. That brings Count from 1 to 0, and the
  // next pop returns null although three elements are still stored.
  EXPECT_EQ(pop(), 3);
  EXPECT_EQ(pop(), 0);
  EXPECT_EQ(Element::live(), 3) << "B, A and D stay until the stack goes";
  s.Reset();
  EXPECT_EQ(Element::live(), 0);
}

TEST_F(StackTest, PositiveCountOnAnEmptyStackFailsWithSubscriptOutOfRange) {
  // Count claims two elements where none is stored, so both Pop and Push fail and leave the
  // written 2 in place.
  ASSERT_EQ(s->put_Count(2), S_OK);
  ComPtr<IDispatch> p;
  EXPECT_EQ(s->Pop(p.GetAddressOf()), static_cast<HRESULT>(0x800A0009));
  EXPECT_TRUE(raised(static_cast<HRESULT>(0x800A0009), &IID__Stack));
  EXPECT_EQ(p.Get(), nullptr);
  auto e = Element::make(1);
  EXPECT_EQ(push(e.Get()), static_cast<HRESULT>(0x800A0009));
  EXPECT_TRUE(raised(static_cast<HRESULT>(0x800A0009), &IID__Stack));
  EXPECT_EQ(e->refs(), 1) << "a failed push holds nothing";
  EXPECT_EQ(count(), 2);
}

TEST_F(StackTest, NegativeCount) {
  ASSERT_EQ(s->put_Count(-3), S_OK);
  // A negative Count pops as empty: the result is null, the call succeeds and Count is not
  // changed.
  EXPECT_EQ(pop(), 0);
  EXPECT_EQ(count(), -3);
  EXPECT_EQ(push(Element::make(1).Get()), static_cast<HRESULT>(0x800A0009)) << "nothing at position 1 yet";
  ASSERT_EQ(s->put_Count(0), S_OK);
  ASSERT_EQ(push(Element::make(2).Get()), S_OK);
  ASSERT_EQ(s->put_Count(-3), S_OK);
  // A push under a negative Count goes in at the top and counts up, from -3 to -2. The pop below
  // returns 3 and not 2, which shows where it went.
  ASSERT_EQ(push(Element::make(3).Get()), S_OK);
  EXPECT_EQ(count(), -2);
  ASSERT_EQ(s->put_Count(1), S_OK);
  EXPECT_EQ(pop(), 3);
}

TEST_F(StackTest, CountWrapsOnASuccessfulPush) {
  // One element has to be stored first: with a nonzero Count, a push onto a stack with no elements
  // fails.
  ASSERT_EQ(push(Element::make(1).Get()), S_OK);
  ASSERT_EQ(s->put_Count(INT_MAX), S_OK);
  ASSERT_EQ(push(Element::make(2).Get()), S_OK);
  EXPECT_EQ(count(), INT_MIN);
}

TEST_F(StackTest, MillionPushesAndPops) {
  auto e = Element::make(1);
  for (int i = 0; i < 1000000; ++i) ASSERT_EQ(push(e.Get()), S_OK);
  for (int i = 0; i < 1000000; ++i) ASSERT_EQ(pop(), 1);
  // Only the client's count is left, so a million pushes and pops balance exactly.
  EXPECT_EQ(e->refs(), 1);
}

TEST_F(StackTest, NullPointers) {
  EXPECT_EQ(s->Push(nullptr), E_POINTER);
  EXPECT_EQ(s->Pop(nullptr), E_POINTER);
  EXPECT_EQ(s->get_Count(nullptr), E_POINTER);
}

class QueueTest : public LibraryTest {
 protected:
  static HRESULT add(_Queue* q, IDispatch* e) {
    IDispatch* p = e;
    return q->Add(&p);
  }
  static int retrieve(_Queue* q) {
    ComPtr<IDispatch> p;
    EXPECT_EQ(q->Retrieve(p.GetAddressOf()), S_OK);
    return p ? static_cast<Element*>(p.Get())->id() : 0;
  }
  static LONG count(_Queue* q) {
    // Starting from -1 shows that the getter writes the value even when it is 0.
    LONG n = -1;
    EXPECT_EQ(q->get_Count(&n), S_OK);
    return n;
  }
};

TEST_F(QueueTest, ArrivalOrderWithNullAndRepeatedElements) {
  auto q = create<_Queue>(CLSID_Queue);
  EXPECT_EQ(retrieve(q.Get()), 0);
  EXPECT_EQ(count(q.Get()), 0);
  auto a = Element::make(1);
  ASSERT_EQ(add(q.Get(), a.Get()), S_OK);
  ASSERT_EQ(add(q.Get(), nullptr), S_OK);
  ASSERT_EQ(add(q.Get(), Element::make(2).Get()), S_OK);
  ASSERT_EQ(add(q.Get(), a.Get()), S_OK);
  EXPECT_EQ(count(q.Get()), 4);
  EXPECT_EQ(retrieve(q.Get()), 1);
  // This 0 is the queued null, since two elements are still waiting behind it; the last retrieve
  // below returns 0 because the queue is empty.
  EXPECT_EQ(retrieve(q.Get()), 0);
  EXPECT_EQ(count(q.Get()), 2) << "a null element is counted and retrieved";
  EXPECT_EQ(retrieve(q.Get()), 2);
  EXPECT_EQ(retrieve(q.Get()), 1);
  EXPECT_EQ(retrieve(q.Get()), 0);
  EXPECT_EQ(count(q.Get()), 0);
}

TEST_F(QueueTest, InnerQueueKeepsTheLastRetrievedElementUntilTheNextAdd) {
  auto q = create<_Queue>(CLSID_Queue);
  ASSERT_EQ(add(q.Get(), Element::make(1).Get()), S_OK);
  EXPECT_EQ(retrieve(q.Get()), 1);
  // The helper has already dropped the count it was handed, so the queue alone keeps element 1
  // alive.
  EXPECT_EQ(Element::live(), 1);
  ASSERT_EQ(add(q.Get(), Element::make(2).Get()), S_OK);
  EXPECT_EQ(Element::destroyed(), std::vector<int>{1});
  q.Reset();
  EXPECT_EQ(Element::live(), 0);
}

// Only the element retrieved last, the one that emptied the queue, stays behind: one retrieved
// while others wait is the client's alone. The one kept goes at the next Add, after the added
// element is in (its release reads Count 1), or with the queue.
TEST_F(QueueTest, WhatStaysBehindAfterRetrieveAndWhenItGoes) {
  auto q = create<_Queue>(CLSID_Queue);
  LONG count_at_release = -1;
  // The callback runs when element 2 is destroyed and records the Count the queue shows at that
  // moment.
  auto first = Element::make(1), last = Element::make(2, [&] { count_at_release = count(q.Get()); });
  ASSERT_EQ(add(q.Get(), first.Get()), S_OK);
  ASSERT_EQ(add(q.Get(), last.Get()), S_OK);
  {
    ComPtr<IDispatch> p;
    ASSERT_EQ(q->Retrieve(p.GetAddressOf()), S_OK);
    EXPECT_EQ(first->refs(), 2) << "the client's own and the one it was handed";
    // ReleaseAndGetAddressOf drops the count on first before it takes the next element, which is
    // why first is down to one count after the block.
    ASSERT_EQ(q->Retrieve(p.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(last->refs(), 3) << "the client's own, the one it was handed, and the one kept";
  }
  EXPECT_EQ(first->refs(), 1);
  last.Reset();
  EXPECT_EQ(Element::live(), 2) << "the kept element is alive";
  first.Reset();
  ASSERT_EQ(add(q.Get(), Element::make(3).Get()), S_OK);
  // Element 1 died at first.Reset() because the queue had kept nothing of it; element 2 died only
  // at the Add.
  EXPECT_EQ(Element::destroyed(), (std::vector<int>{1, 2}));
  EXPECT_EQ(count_at_release, 1);

  EXPECT_EQ(retrieve(q.Get()), 3);
  EXPECT_EQ(Element::live(), 1);
  q.Reset();
  EXPECT_EQ(Element::live(), 0) << "the kept element goes with the queue";
}

// The order in which a queue that goes lets go of the elements it still holds: the inner ones
// from the oldest on, then the oldest, then the newest.
TEST_F(QueueTest, ReleaseOrderOfTheElementsLeftAtTheEnd) {
  // With five queued, the inner 2, 3 and 4 go first, then 1, then 5. With one queued, the oldest
  // and the newest are the same element, which is released once.
  const struct {
    int queued;
    std::vector<int> order;
  } cases[] = {{1, {1}}, {2, {1, 2}}, {3, {2, 1, 3}}, {5, {2, 3, 4, 1, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.queued << " queued");
    Element::destroyed().clear();
    auto q = create<_Queue>(CLSID_Queue);
    for (int id = 1; id <= c.queued; ++id) ASSERT_EQ(add(q.Get(), Element::make(id).Get()), S_OK);
    q.Reset();
    EXPECT_EQ(Element::destroyed(), c.order);
  }
}

TEST_F(QueueTest, ReleasingTheQueueReleasesWhatTheClientDoesNotHold) {
  auto q = create<_Queue>(CLSID_Queue);
  auto held = Element::make(9);
  for (int id : {1, 2, 3}) ASSERT_EQ(add(q.Get(), Element::make(id).Get()), S_OK);
  ASSERT_EQ(add(q.Get(), held.Get()), S_OK);
  q.Reset();
  // The held element is the newest and survives, so the log ends with 1, the oldest, after the
  // inner 2 and 3.
  EXPECT_EQ(Element::destroyed(), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(held->refs(), 1);
}

TEST_F(QueueTest, CountIsReadOnlyAndNullPointersFail) {
  auto q = create<_Queue>(CLSID_Queue);
  ComPtr<IDispatch> d;
  ASSERT_EQ(q.As(&d), S_OK);
  Var two = Var::i4(2);
  CallResult r;
  // The property put goes through IDispatch by name and must find no writable Count, unlike the
  // stack, whose Count can be set with put_Count.
  call(r, d.Get(), L"Count", DISPATCH_PROPERTYPUT, {&two});
  EXPECT_EQ(r.hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(q->Add(nullptr), E_POINTER);
  EXPECT_EQ(q->Retrieve(nullptr), E_POINTER);
  EXPECT_EQ(q->get_Count(nullptr), E_POINTER);
}

}  // namespace
}  // namespace test

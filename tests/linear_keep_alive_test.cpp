// A linear container's member that lets go of an element, where that element holds the client's
// only reference to the container: the release ends the container during the call. The member
// must not touch it afterwards. To show a use of the freed block even where nothing reads a
// vtable from it, the release makes a new container of the same class at once (the pools hand
// it the block just freed); the call must leave that one as it was made. The checked build fills
// freed blocks with poison instead, so a read through the old container traps there.
#include "tests/support.h"

#include <functional>
#include <vector>

namespace test {
namespace {

class KeepAlive : public LibraryTest {};

// The client's only reference to a container, handed to an element: the element's last release
// drops it and makes the container's successor.
template <class I>
struct HandOver {
  I* container = nullptr;  // borrowed by the test from the moment the element owns it
  ComPtr<I> successor;
  int drops = 0;
  ComPtr<Element> element;

  HandOver(const CLSID& clsid, int id) {
    container = create<I>(clsid).Detach();
    element = Element::make(id, [this, &clsid] {
      ++drops;
      container->Release();
      successor = create<I>(clsid);
    });
  }
  /// From here on the element owns the client's reference, and only the container holds the element.
  void let_go() { element.Reset(); }
};

LONG count_of(_QueueDBL* q) {
  LONG n = -1;
  EXPECT_EQ(q->get_Count(&n), S_OK);
  return n;
}

void add(_QueueDBL* q, IDispatch* e, LONG flag) {
  IDispatch* item = e;
  ASSERT_EQ(q->Add(&item, &flag), S_OK);
}

// Every way a QueueDBL member lets go of an element, the element being the one that holds the
// queue. The queue's successor must come out empty and usable.
TEST_F(KeepAlive, QueueDBLMembersThatLetGoOfAnElement) {
  struct Case {
    const char* what;
    std::function<void(_QueueDBL* q, IDispatch* holder, IDispatch* other)> prepare;
    std::function<HRESULT(_QueueDBL* q, IDispatch* other)> call;
  };
  const std::vector<Case> cases = {
      {"Remove at the head, of a link with a neighbour",
       [](_QueueDBL* q, IDispatch* holder, IDispatch* other) {
         add(q, other, 1);
         add(q, holder, 1);
       },
       [](_QueueDBL* q, IDispatch*) {
         LONG head = 1;
         return q->Remove(&head);
       }},
      {"Remove at the tail, of a link with a neighbour",
       [](_QueueDBL* q, IDispatch* holder, IDispatch* other) {
         add(q, other, 1);
         add(q, holder, 0);
       },
       [](_QueueDBL* q, IDispatch*) {
         LONG tail = 0;
         return q->Remove(&tail);
       }},
      {"Remove of a link only one end still refers to (a written Count)",
       [](_QueueDBL* q, IDispatch* holder, IDispatch*) {
         add(q, holder, 1);
         ASSERT_EQ(q->put_Count(2), S_OK);
         LONG head = 1;
         ASSERT_EQ(q->Remove(&head), S_OK);  // the tail still refers to the link
       },
       [](_QueueDBL* q, IDispatch*) {
         LONG tail = 0;
         return q->Remove(&tail);
       }},
      {"Add after the last element was removed (the end still referring to it goes)",
       [](_QueueDBL* q, IDispatch* holder, IDispatch*) {
         add(q, holder, 1);
         LONG head = 1;
         ASSERT_EQ(q->Remove(&head), S_OK);
       },
       [](_QueueDBL* q, IDispatch* other) {
         IDispatch* item = other;
         LONG tail = 0;
         return q->Add(&item, &tail);
       }},
      {"Add on a written Count of 0 (the chain cut off goes)",
       [](_QueueDBL* q, IDispatch* holder, IDispatch* other) {
         add(q, other, 1);
         add(q, holder, 1);
         add(q, other, 1);
         ASSERT_EQ(q->put_Count(0), S_OK);
       },
       [](_QueueDBL* q, IDispatch* other) {
         IDispatch* item = other;
         return q->Add(&item, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto other = Element::make(2);
    HandOver<_QueueDBL> h(CLSID_QueueDBL, 1);
    c.prepare(h.container, h.element.Get(), other.Get());
    h.let_go();
    ASSERT_EQ(h.drops, 0);
    EXPECT_EQ(c.call(h.container, other.Get()), S_OK);
    EXPECT_EQ(h.drops, 1) << "the element went during the call, and the queue with it";
    ASSERT_TRUE(h.successor);
    EXPECT_EQ(count_of(h.successor.Get()), 0) << "the successor was written to";
    ComPtr<IDispatch> none;
    EXPECT_EQ(h.successor->get_FirstElement(none.GetAddressOf()), S_OK);
    EXPECT_EQ(none.Get(), nullptr);
    add(h.successor.Get(), other.Get(), 0);
    EXPECT_EQ(count_of(h.successor.Get()), 1);
    h.successor.Reset();
    EXPECT_EQ(other->refs(), 1) << "the queue that went let go of every link";
  }
}

// Queue.Add lets go of the element that emptied the queue once the new one is in.
TEST_F(KeepAlive, QueueAddLettingGoOfTheLastRetrievedElement) {
  auto other = Element::make(2);
  HandOver<_Queue> h(CLSID_Queue, 1);
  IDispatch* item = h.element.Get();
  ASSERT_EQ(h.container->Add(&item), S_OK);
  ComPtr<IDispatch> back;
  ASSERT_EQ(h.container->Retrieve(back.GetAddressOf()), S_OK);
  EXPECT_EQ(back.Get(), h.element.Get());
  back.Reset();
  h.let_go();
  item = other.Get();
  EXPECT_EQ(h.container->Add(&item), S_OK);
  EXPECT_EQ(h.drops, 1);
  ASSERT_TRUE(h.successor);
  LONG n = -1;
  EXPECT_EQ(h.successor->get_Count(&n), S_OK);
  EXPECT_EQ(n, 0) << "the successor was written to";
  ASSERT_EQ(h.successor->Add(&item), S_OK);
  ASSERT_EQ(h.successor->Retrieve(back.GetAddressOf()), S_OK);
  EXPECT_EQ(back.Get(), other.Get());
  back.Reset();
  h.successor.Reset();
  EXPECT_EQ(other->refs(), 1);
}

// Stack.Pop hands the collection's count to the caller: the popped element, though it holds the
// stack, lets go of nothing during the call, and the stack lives until the client drops it.
TEST_F(KeepAlive, StackPopLetsGoOfNothing) {
  HandOver<_Stack> h(CLSID_Stack, 1);
  IDispatch* item = h.element.Get();
  ASSERT_EQ(h.container->Push(&item), S_OK);
  h.let_go();
  ComPtr<IDispatch> popped;
  ASSERT_EQ(h.container->Pop(popped.GetAddressOf()), S_OK);
  EXPECT_EQ(h.drops, 0);
  LONG n = -1;
  EXPECT_EQ(h.container->get_Count(&n), S_OK);
  EXPECT_EQ(n, 0);
  popped.Reset();
  EXPECT_EQ(h.drops, 1);
  h.successor.Reset();
}

// Each putref of a QueueDBLItem lets go of the old reference; through it the element holding the
// item goes (directly, or with the link it was in).
TEST_F(KeepAlive, QueueDBLItemPutrefsThatLetGoOfTheHolder) {
  struct Case {
    const char* what;
    std::function<void(_QueueDBLItem* item, IDispatch* holder)> prepare;
    std::function<HRESULT(_QueueDBLItem* item, IDispatch* other)> call;
  };
  // A link of the client's own holding `holder`.
  const auto link_holding = [](IDispatch* holder) {
    auto link = create<_QueueDBLItem>(CLSID_QueueDBLItem);
    EXPECT_EQ(link->putref_Data(holder), S_OK);
    return link;
  };
  const std::vector<Case> cases = {
      {"Data set to null", [](_QueueDBLItem* item, IDispatch* holder) { item->putref_Data(holder); },
       [](_QueueDBLItem* item, IDispatch*) { return item->putref_Data(nullptr); }},
      {"Data replaced", [](_QueueDBLItem* item, IDispatch* holder) { item->putref_Data(holder); },
       [](_QueueDBLItem* item, IDispatch* other) { return item->putref_Data(other); }},
      {"NextElement cut, its link holding the element",
       [&](_QueueDBLItem* item, IDispatch* holder) { item->putref_NextElement(link_holding(holder).Get()); },
       [](_QueueDBLItem* item, IDispatch*) { return item->putref_NextElement(nullptr); }},
      {"PrevElement cut, its link holding the element",
       [&](_QueueDBLItem* item, IDispatch* holder) { item->putref_PrevElement(link_holding(holder).Get()); },
       [](_QueueDBLItem* item, IDispatch*) { return item->putref_PrevElement(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto other = Element::make(2);
    HandOver<_QueueDBLItem> h(CLSID_QueueDBLItem, 1);
    c.prepare(h.container, h.element.Get());
    h.let_go();
    EXPECT_EQ(c.call(h.container, other.Get()), S_OK);
    EXPECT_EQ(h.drops, 1);
    ASSERT_TRUE(h.successor);
    ComPtr<IDispatch> data;
    ComPtr<_QueueDBLItem> next, prev;
    EXPECT_EQ(h.successor->get_Data(data.GetAddressOf()), S_OK);
    EXPECT_EQ(h.successor->get_NextElement(next.GetAddressOf()), S_OK);
    EXPECT_EQ(h.successor->get_PrevElement(prev.GetAddressOf()), S_OK);
    EXPECT_EQ(data.Get(), nullptr) << "the successor was written to";
    EXPECT_EQ(next.Get(), nullptr);
    EXPECT_EQ(prev.Get(), nullptr);
    h.successor.Reset();
    EXPECT_EQ(other->refs(), 1);
  }
}

}  // namespace
}  // namespace test

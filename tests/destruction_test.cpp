// A container touched while it is being destroyed: an element's last release, run by the
// container's own teardown, takes and drops a count on the dying container and reads its Count
// (what a script's Class_Terminate that logs does), or adds to it. The container is still destroyed
// exactly once and lets go of everything.
#include "tests/support.h"

#include <functional>

namespace test {
namespace {

class Destruction : public LibraryTest {};

struct ContainerCase {
  const wchar_t* name;
  const CLSID* clsid;
  const wchar_t* add;
  bool keyed;  // Add(element, value, key)
};

const ContainerCase kContainers[] = {
    {L"Stack", &CLSID_Stack, L"Push", false},      {L"Queue", &CLSID_Queue, L"Add", false},
    {L"QueueDBL", &CLSID_QueueDBL, L"Add", false}, {L"Heap", &CLSID_Heap, L"Add", true},
    {L"Heap2", &CLSID_Heap2, L"Add", true},
};

// Adds `element` to `container` by name, as a script would.
HRESULT add(IDispatch* container, const ContainerCase& c, IDispatch* element, double value) {
  Var e = Var::obj(element), v = Var::r8(value), key = Var::str(L"k");
  CallResult r;
  if (c.keyed) {
    call(r, container, c.add, DISPATCH_METHOD, {&e, &v, &key});
  } else {
    call(r, container, c.add, DISPATCH_METHOD, {&e});
  }
  return r.hr;
}

// Fills a container of each kind with three elements whose last release runs `touch` on the dying
// container, then lets go of the container. Returns how often `touch` ran, per container.
void for_each_dying_container(const std::function<void(IDispatch* dying, const ContainerCase& c)>& touch) {
  for (const ContainerCase& c : kContainers) {
    SCOPED_TRACE(testing::Message() << "container " << c.name);
    IDispatch* dying = nullptr;
    int calls = 0;
    {
      auto container = create<IDispatch>(*c.clsid);
      ASSERT_TRUE(container);
      dying = container.Get();
      for (int i = 0; i < 3; ++i) {
        auto element = Element::make(i + 1, [&] {
          ++calls;
          touch(dying, c);
        });
        ASSERT_EQ(add(dying, c, element.Get(), i), S_OK);
      }
      ASSERT_EQ(calls, 0) << "the container holds every element";
    }
    EXPECT_EQ(calls, 3) << "every element was released, once";
    EXPECT_EQ(Element::live(), 0);
    EXPECT_EQ(can_unload_now(), S_OK) << "the container was destroyed twice, or not at all";
  }
}

TEST_F(Destruction, ElementReleaseThatTouchesTheDyingContainer) {
  int counts_read = 0;
  for_each_dying_container([&](IDispatch* dying, const ContainerCase&) {
    dying->AddRef();
    CallResult r;
    call(r, dying, L"Count", DISPATCH_PROPERTYGET);
    counts_read += r.hr == S_OK && V_VT(&r.value) == VT_I4;
    dying->Release();
  });
  EXPECT_EQ(counts_read, 15) << "Count could be read while each container was dying";
}

// A release callback that adds to the dying container: the container takes it, and lets go of it
// with the rest.
TEST_F(Destruction, ElementReleaseThatAddsToTheDyingContainer) {
  int added = 0;
  for_each_dying_container([&](IDispatch* dying, const ContainerCase& c) {
    auto late = Element::make(9);
    added += add(dying, c, late.Get(), 7) == S_OK;
  });
  EXPECT_EQ(added, 15);
}

}  // namespace
}  // namespace test

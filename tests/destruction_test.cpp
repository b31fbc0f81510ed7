// A container touched while it is being destroyed: an element's last release, run by the
// container's own teardown, takes and drops a count on the dying container and reads its Count
// (what a script's Class_Terminate that logs does). The container is still destroyed exactly once.
#include "tests/support.h"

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
    {L"Stack", &CLSID_Stack, L"Push", false},    {L"Queue", &CLSID_Queue, L"Add", false},
    {L"QueueDBL", &CLSID_QueueDBL, L"Add", false}, {L"Heap", &CLSID_Heap, L"Add", true},
    {L"Heap2", &CLSID_Heap2, L"Add", true},
};

TEST_F(Destruction, ElementReleaseThatTouchesTheDyingContainer) {
  for (const ContainerCase& c : kContainers) {
    SCOPED_TRACE(testing::Message() << "container " << c.name);
    IDispatch* dying = nullptr;
    int calls = 0, counts_read = 0;
    auto touch = [&] {
      ++calls;
      dying->AddRef();
      CallResult r;
      call(r, dying, L"Count", DISPATCH_PROPERTYGET);
      counts_read += r.hr == S_OK && V_VT(&r.value) == VT_I4;
      dying->Release();
    };
    {
      auto container = create<IDispatch>(*c.clsid);
      ASSERT_TRUE(container);
      dying = container.Get();
      for (int i = 0; i < 3; ++i) {
        Var element = Var::obj(Element::make(i + 1, touch).Get());  // the variant holds the only count
        Var value = Var::r8(i), key = Var::str(L"k");
        CallResult r;
        if (c.keyed) {
          call(r, dying, c.add, DISPATCH_METHOD, {&element, &value, &key});
        } else {
          call(r, dying, c.add, DISPATCH_METHOD, {&element});
        }
        ASSERT_EQ(r.hr, S_OK);
      }
      ASSERT_EQ(calls, 0) << "the container holds every element";
    }
    EXPECT_EQ(calls, 3) << "every element was released, once";
    EXPECT_EQ(counts_read, 3) << "Count could be read while the container was dying";
    EXPECT_EQ(can_unload_now(), S_OK) << "the container was destroyed twice, or not at all";
  }
}

}  // namespace
}  // namespace test

// The checked build allocates from the same pools as the release build; its hooks sit inside them.
// A freed block is poisoned and held back for a while, and afterwards goes back to its own pool.
#include "tests/support.h"

#include <cstring>

#include "frame/memory.h"

namespace test {
namespace {

namespace memory = frame::memory;

class CheckedPool : public LibraryTest {};

TEST_F(CheckedPool, AFreedNodeIsPoisonedHeldBackThenReusedFromItsPool) {
  memory::drain_quarantine();
  ComPtr<_HeapNode2> node = create<_HeapNode2>(CLSID_HeapNode2);
  ASSERT_TRUE(node);
  const void* const block = node.Get();
  EXPECT_TRUE(memory::pooled(block)) << "the node's block is not from the pools";
  node.Reset();

  unsigned char head[sizeof(void*)];
  std::memcpy(head, block, sizeof head);  // where the vtable was: a call through a stale pointer faults
  for (unsigned char b : head) EXPECT_EQ(b, memory::kPoison);

  ComPtr<_HeapNode2> next = create<_HeapNode2>(CLSID_HeapNode2);
  EXPECT_NE(static_cast<const void*>(next.Get()), block) << "a quarantined block was handed out again";
  next.Reset();

  memory::drain_quarantine();  // both blocks go back to the node's size class
  ComPtr<_HeapNode2> again[2] = {create<_HeapNode2>(CLSID_HeapNode2), create<_HeapNode2>(CLSID_HeapNode2)};
  EXPECT_TRUE(again[0].Get() == block || again[1].Get() == block)
      << "the drained block did not come back for its size";
}

}  // namespace
}  // namespace test

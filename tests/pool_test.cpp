// The checked build allocates from the same pools as the release build; its hooks sit inside them.
// A freed block is poisoned and held back for a while, and afterwards goes back to its own pool.
// Each thread has pools of its own: a block released on another thread goes back to the pools of
// the thread that made it, and a thread's pools go when it ends, or wait to be adopted.
#include "tests/support.h"

#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "frame/memory.h"
#include "frame/object.h"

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
  EXPECT_TRUE(again[0].Get() == block || again[1].Get() == block) << "the drained block did not come back for its size";
}

// A thread of its own that runs what it is given, one job at a time, until it is let go.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    post({});
    thread_.join();
    CloseHandle(go_);
    CloseHandle(done_);
  }
  /// Runs `job` on the worker and waits for it.
  void run(std::function<void()> job) {
    post(std::move(job));
    WaitForSingleObject(done_, INFINITE);
  }
  /// Waits until the worker's thread has ended.
  void end() {
    post({});
    thread_.join();
    thread_ = std::thread([] {});
  }

 private:
  void post(std::function<void()> job) {
    job_ = std::move(job);
    SetEvent(go_);
  }
  void loop() {
    for (;;) {
      WaitForSingleObject(go_, INFINITE);
      if (!job_) return;
      job_();
      SetEvent(done_);
    }
  }
  HANDLE go_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::function<void()> job_;
  std::thread thread_;
};

constexpr int kNodes = 3000;  // several chunks' worth of nodes

std::vector<_HeapNode2*> make_nodes() {
  std::vector<_HeapNode2*> nodes;
  for (int i = 0; i < kNodes; ++i) nodes.push_back(create<_HeapNode2>(CLSID_HeapNode2).Detach());
  return nodes;
}

void release_all(std::vector<_HeapNode2*>& nodes) {
  for (_HeapNode2* n : nodes) n->Release();
  nodes.clear();
}

TEST_F(CheckedPool, BlocksReleasedOnAnotherThreadGoBackToTheThreadThatMadeThem) {
  memory::drain_quarantine();
  const std::size_t before = memory::chunks_held();
  Worker maker;
  std::vector<_HeapNode2*> nodes;
  maker.run([&] { nodes = make_nodes(); });
  const std::set<const void*> first(nodes.begin(), nodes.end());
  const std::size_t made = memory::chunks_held();
  ASSERT_GT(made, before + 1) << "the nodes did not take chunks of the maker's own";
  EXPECT_EQ(frame::live_objects(), kNodes);

  release_all(nodes);  // on this thread: every block goes back to the maker's pools
  memory::drain_quarantine();
  EXPECT_EQ(frame::live_objects(), 0) << "releases on another thread are not counted back";

  maker.run([&] { nodes = make_nodes(); });
  EXPECT_EQ(memory::chunks_held(), made) << "the maker took new chunks instead of its blocks released elsewhere";
  std::size_t reused = 0;
  for (const _HeapNode2* n : nodes) reused += first.count(n);
  EXPECT_GE(reused, nodes.size() / 2) << "blocks released on another thread were not handed out again";
  maker.run([&] { release_all(nodes); });
  memory::drain_quarantine();

  maker.end();  // its pools, all free now, go back to the process with the thread
  EXPECT_EQ(memory::chunks_held(), before) << "an ended thread's chunks were kept";
}

TEST_F(CheckedPool, AThreadThatEndsWithBlocksInUseLeavesThemToBeAdopted) {
  memory::drain_quarantine();
  const std::size_t before = memory::chunks_held();
  std::vector<_HeapNode2*> nodes;
  {
    Worker maker;
    maker.run([&] { nodes = make_nodes(); });
  }  // ended with every node alive
  const std::size_t left = memory::chunks_held();
  EXPECT_GT(left, before) << "the ended thread's blocks in use lost their chunks";
  EXPECT_EQ(frame::live_objects(), kNodes);
  release_all(nodes);
  memory::drain_quarantine();
  EXPECT_EQ(frame::live_objects(), 0);
  EXPECT_EQ(memory::chunks_held(), left) << "chunks of a heap waiting for adoption went before it was adopted";

  Worker heir;
  std::vector<_HeapNode2*> again;
  heir.run([&] { again = make_nodes(); });
  EXPECT_EQ(memory::chunks_held(), left) << "the next thread did not adopt the blocks the ended one left";
  heir.run([&] { release_all(again); });
  memory::drain_quarantine();
  heir.end();
  EXPECT_EQ(memory::chunks_held(), before);
}

// A thread's wholly free chunks: a fall as deep as the one before it keeps them for the next rise,
// a peak that does not come back gives them back to the process, on its own fall or at the start
// of the next rise.
TEST_F(CheckedPool, ASteadySwingKeepsItsChunksAndAOneOffPeakGivesThemBack) {
  constexpr int kPeak = 150000;  // far more chunks' worth than a heap keeps on any account
  constexpr int kSmall = 3000;
  memory::drain_quarantine();
  Worker worker;
  std::size_t base = 0;
  worker.run([&] {
    _HeapNode2* first = create<_HeapNode2>(CLSID_HeapNode2).Detach();  // the thread's heap, made now
    first->Release();
    memory::drain_quarantine();
    base = memory::chunks_held();
  });
  // One cycle on the worker: `n` nodes made, then released; the chunks held at the peak and after.
  auto cycle = [&](int n) {
    std::size_t peak = 0, after = 0;
    worker.run([&] {
      std::vector<_HeapNode2*> nodes;
      nodes.reserve(n);
      for (int i = 0; i < n; ++i) nodes.push_back(create<_HeapNode2>(CLSID_HeapNode2).Detach());
      peak = memory::chunks_held();
      for (_HeapNode2* node : nodes) node->Release();
      memory::drain_quarantine();
      after = memory::chunks_held();
    });
    return std::pair{peak - base, after - base};
  };

  const auto [first_peak, after_first] = cycle(kPeak);
  ASSERT_GT(first_peak, 64u);
  EXPECT_LT(after_first, first_peak / 4) << "a peak with nothing like it before kept its chunks";
  const auto [second_peak, after_second] = cycle(kPeak);
  EXPECT_EQ(after_second, second_peak) << "the same swing again gave back chunks it takes again";
  cycle(kSmall);
  EXPECT_LT(cycle(kSmall).second, first_peak / 4) << "a peak that did not come back kept its chunks";
  EXPECT_EQ(frame::live_objects(), 0);
}

}  // namespace
}  // namespace test

// Many apartments at once: T single-threaded apartments, each with its own containers and its own
// elements, all doing the same amount of work together. A figure is the throughput of all T over the
// module's own throughput at T = 1, beside the same work on std:: containers with an allocator of
// each thread's own (what a library can reach on this machine), and beside a control that shares no
// memory at all (how many cores the run really had).
//
// One round of one subject at one T: T threads are started, each enters its apartment and sets up
// its containers and elements, all wait at one gate; the clock runs from the gate's opening until
// the last thread has done its work. Rounds take the subjects in turn, so a change in the machine's
// load falls on all of them alike.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "bench/tree_work.h"
#include "Tarvenix.h"

namespace bench {
namespace {

const int kThreadCounts[] = {1, 2, 4, 8, 12, 32};

// A counted element on a cache line of its own, with the interlocked counts of every element of the
// benchmarks: one per thread, so that no two threads ever write the same line.
class alignas(64) LineElement final : public toolkit::StubDispatch<> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return InterlockedDecrement(&refs_); }
  LONG refs() const noexcept { return refs_; }

 private:
  volatile LONG refs_ = 1;
};

// The baselines' allocator: free lists per 16-byte size of a thread's own, carved from 64 KiB
// blocks of its own, all given back when the thread's work is done. No lock, nothing shared.
class ThreadArena {
 public:
  ThreadArena() = default;
  ThreadArena(const ThreadArena&) = delete;
  ThreadArena& operator=(const ThreadArena&) = delete;
  ~ThreadArena() {
    while (blocks_) {
      Block* next = blocks_->next;
      _aligned_free(blocks_);
      blocks_ = next;
    }
  }
  void* allocate(std::size_t n) {
    if (n > kLargest) return std::malloc(n);
    const std::size_t c = (n + 15) / 16;
    if (Free* f = free_[c]) {
      free_[c] = f->next;
      return f;
    }
    const std::size_t size = c * 16;
    if (static_cast<std::size_t>(end_ - carve_) < size) {
      auto* b = static_cast<Block*>(_aligned_malloc(kBlock, 64));
      require(b != nullptr, "out of memory in a thread's arena");
      b->next = blocks_;
      blocks_ = b;
      carve_ = reinterpret_cast<char*>(b) + 64;
      end_ = reinterpret_cast<char*>(b) + kBlock;
    }
    void* p = carve_;
    carve_ += size;
    return p;
  }
  void deallocate(void* p, std::size_t n) {
    if (n > kLargest) return std::free(p);
    auto* f = static_cast<Free*>(p);
    const std::size_t c = (n + 15) / 16;
    f->next = free_[c];
    free_[c] = f;
  }

 private:
  static constexpr std::size_t kLargest = 1024;
  static constexpr std::size_t kBlock = 64 * 1024;
  struct Free {
    Free* next;
  };
  struct Block {
    Block* next;
  };
  Free* free_[kLargest / 16 + 1] = {};
  Block* blocks_ = nullptr;
  char* carve_ = nullptr;
  char* end_ = nullptr;
};

template <class T>
struct ArenaAllocator {
  using value_type = T;
  ThreadArena* arena;
  explicit ArenaAllocator(ThreadArena* a) noexcept : arena(a) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& o) noexcept : arena(o.arena) {}
  T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { arena->deallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ArenaAllocator<U>& o) const noexcept {
    return arena == o.arena;
  }
};

template <class T>
using ArenaDeque = std::deque<T, ArenaAllocator<T>>;
template <class T>
using ArenaVector = std::vector<T, ArenaAllocator<T>>;
template <class T>
using ArenaList = std::list<T, ArenaAllocator<T>>;
using ArenaKey = std::basic_string<wchar_t, std::char_traits<wchar_t>, ArenaAllocator<wchar_t>>;

// What one thread does in one round: set-up outside the clock, the timed work, then a check.
struct ThreadWork {
  virtual ~ThreadWork() = default;
  virtual void run() = 0;
};

enum class Subject { library, baseline, control, wide_control };

// --- the workloads ---------------------------------------------------------------------------------

// Steps of one thread's timed work (tens of milliseconds on one thread, so the start of the threads
// at the gate does not weigh); the same work shortened runs once before the gate, so no thread
// meets its first page faults on the clock.
constexpr int kDeep = 1000;
constexpr int kQueueDblSteps = 300'000;
constexpr int kHeapEntries = 10'000;
constexpr int kHeapPasses = 3;
constexpr int kCreations = 20'000;
constexpr int kLinearSteps = 300'000;
constexpr int kControlSteps = 60'000'000;
constexpr int kWarmDivisor = 10;

template <class I>
ComPtr<I> from_factory(IClassFactory* factory, const char* what) {
  ComPtr<I> p;
  check(factory->CreateInstance(nullptr, __uuidof(I), reinterpret_cast<void**>(p.GetAddressOf())), what);
  return p;
}

ComPtr<IClassFactory> factory_of(REFCLSID clsid, const char* what) {
  ComPtr<IClassFactory> f;
  check(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                         reinterpret_cast<void**>(f.GetAddressOf())),
        what);
  return f;
}

// QueueDBL 1,000 deep: Add at the tail, read FirstElement, Remove the head.
void queue_dbl_steady(Subject s, LineElement* element, int steps) {
  if (s == Subject::library) {
    ComPtr<_QueueDBL> q = create<_QueueDBL>(CLSID_QueueDBL, "CoCreateInstance(QueueDBL)");
    IDispatch* item = element;
    LONG tail = 0, head = 1;
    HRESULT failed = S_OK;
    for (int i = 0; i < kDeep; ++i) failed |= q->Add(&item, &tail);
    for (int i = 0; i < steps; ++i) {
      failed |= q->Add(&item, &tail);
      IDispatch* first = nullptr;
      failed |= q->get_FirstElement(&first);
      if (first) first->Release();
      failed |= q->Remove(&head);
    }
    check(failed, "a timed QueueDBL call");
    return;
  }
  ThreadArena arena;
  ArenaDeque<IDispatch*> d{ArenaAllocator<IDispatch*>(&arena)};
  for (int i = 0; i < kDeep; ++i) {
    element->AddRef();
    d.push_back(element);
  }
  for (int i = 0; i < steps; ++i) {
    element->AddRef();
    d.push_back(element);
    IDispatch* first = d.front();
    first->AddRef();
    first->Release();
    d.pop_front();
    first->Release();
  }
  for (IDispatch* p : d) p->Release();
}

// Heap: 1e4 entries with 8-character keys in, then drained. The client knows its own entries, so
// it drains them in ascending order by value and key, which takes the leftmost entry every time.
// Or, the way the one-thread drain figure does it, by reading the leftmost node's Value and ItemKey
// back: the key then comes out as a new BSTR, and every such BSTR is made and freed by the
// platform's string allocator, whose lock the threads share (the figure shows what that costs; the
// baseline then makes and frees the same BSTR).
struct Keys {
  Keys() : entries(kHeapEntries), order(kHeapEntries) {
    for (int i = 0; i < kHeapEntries; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [this](int a, int b) {
      const float va = entries.value(a), vb = entries.value(b);
      return va < vb || (va == vb && a < b);  // keys ascend with the index
    });
  }
  Entries entries;
  std::vector<int> order;  // the entries in ascending order
};

void heap_pass(Subject s, LineElement* element, const Keys& keys, bool read_back);

void heap_fill_drain(Subject s, LineElement* element, const Keys& keys, int passes, bool read_back) {
  for (int pass = 0; pass < passes; ++pass) heap_pass(s, element, keys, read_back);
}

void heap_pass(Subject s, LineElement* element, const Keys& keys, bool read_back) {
  const Entries& e = keys.entries;
  if (s == Subject::library) {
    ComPtr<_Heap> tree = make_tree<HeapKind>();
    check(add_all<HeapKind>(tree.Get(), element, e, e.size()), "a timed Heap.Add");
    int taken = 0;
    bool ordered = true;
    if (read_back) {
      check(drain<HeapKind>(tree.Get(), &taken, &ordered), "a timed Heap drain");
    } else {
      HRESULT failed = S_OK;
      for (int i : keys.order) {
        VARIANT_BOOL deleted = VARIANT_FALSE;
        failed |= tree->Delete(e.key(i), e.value(i), &deleted);
        taken += deleted == VARIANT_TRUE;
      }
      check(failed, "a timed Heap.Delete");
    }
    require(taken == e.size() && ordered, "the Heap drain did not take every entry in order");
    return;
  }
  // The baseline: an ordered multimap of (value, key) to element, drained from its first entry
  // (the key copied out, as ItemKey copies it).
  ThreadArena arena;
  using Entry = std::pair<const std::pair<float, ArenaKey>, IDispatch*>;
  std::multimap<std::pair<float, ArenaKey>, IDispatch*, std::less<std::pair<float, ArenaKey>>, ArenaAllocator<Entry>>
      tree{ArenaAllocator<Entry>(&arena)};
  for (int i = 0; i < e.size(); ++i) {
    element->AddRef();
    tree.emplace(
        std::make_pair(e.value(i), ArenaKey(e.key(i), SysStringLen(e.key(i)), ArenaAllocator<wchar_t>(&arena))),
        element);
  }
  int taken = 0;
  while (!tree.empty()) {
    auto first = tree.begin();
    ArenaKey key(first->first.second, ArenaAllocator<wchar_t>(&arena));
    if (read_back) SysFreeString(SysAllocStringLen(key.data(), static_cast<UINT>(key.size())));
    IDispatch* item = first->second;
    tree.erase(tree.find({first->first.first, key}));
    item->Release();
    ++taken;
  }
  require(taken == e.size(), "the baseline drain did not take every entry");
}

// Make a Queue, a Stack and a QueueDBL, put 4 elements in each, let all three go.
struct Factories {
  ComPtr<IClassFactory> queue = factory_of(CLSID_Queue, "CoGetClassObject(Queue)");
  ComPtr<IClassFactory> stack = factory_of(CLSID_Stack, "CoGetClassObject(Stack)");
  ComPtr<IClassFactory> dbl = factory_of(CLSID_QueueDBL, "CoGetClassObject(QueueDBL)");
};

void create_release(Subject s, LineElement* element, const Factories* f, int creations) {
  if (s == Subject::library) {
    HRESULT failed = S_OK;
    IDispatch* item = element;
    LONG tail = 0;
    for (int i = 0; i < creations; ++i) {
      ComPtr<_Queue> q = from_factory<_Queue>(f->queue.Get(), "Queue");
      ComPtr<_Stack> st = from_factory<_Stack>(f->stack.Get(), "Stack");
      ComPtr<_QueueDBL> d = from_factory<_QueueDBL>(f->dbl.Get(), "QueueDBL");
      for (int k = 0; k < 4; ++k) {
        failed |= q->Add(&item);
        failed |= st->Push(&item);
        failed |= d->Add(&item, &tail);
      }
    }
    check(failed, "a timed Add or Push");
    return;
  }
  ThreadArena arena;
  for (int i = 0; i < creations; ++i) {
    ArenaDeque<IDispatch*> q{ArenaAllocator<IDispatch*>(&arena)};
    ArenaVector<IDispatch*> st{ArenaAllocator<IDispatch*>(&arena)};
    ArenaList<IDispatch*> d{ArenaAllocator<IDispatch*>(&arena)};
    for (int k = 0; k < 4; ++k) {
      element->AddRef();
      q.push_back(element);
      element->AddRef();
      st.push_back(element);
      element->AddRef();
      d.push_back(element);
    }
    for (IDispatch* p : q) p->Release();
    for (IDispatch* p : st) p->Release();
    for (IDispatch* p : d) p->Release();
  }
}

// A Queue and a Stack 1,000 deep: Add and Retrieve on the queue, Push and Pop on the stack.
void queue_stack_steady(Subject s, LineElement* element, int steps) {
  if (s == Subject::library) {
    ComPtr<_Queue> q = create<_Queue>(CLSID_Queue, "CoCreateInstance(Queue)");
    ComPtr<_Stack> st = create<_Stack>(CLSID_Stack, "CoCreateInstance(Stack)");
    IDispatch* item = element;
    HRESULT failed = S_OK;
    for (int i = 0; i < kDeep; ++i) {
      failed |= q->Add(&item);
      failed |= st->Push(&item);
    }
    for (int i = 0; i < steps; ++i) {
      failed |= q->Add(&item);
      IDispatch* out = nullptr;
      failed |= q->Retrieve(&out);
      if (out) out->Release();
      failed |= st->Push(&item);
      out = nullptr;
      failed |= st->Pop(&out);
      if (out) out->Release();
    }
    check(failed, "a timed Queue or Stack call");
    return;
  }
  ThreadArena arena;
  ArenaDeque<IDispatch*> q{ArenaAllocator<IDispatch*>(&arena)};
  ArenaVector<IDispatch*> st{ArenaAllocator<IDispatch*>(&arena)};
  for (int i = 0; i < kDeep; ++i) {
    element->AddRef();
    q.push_back(element);
    element->AddRef();
    st.push_back(element);
  }
  for (int i = 0; i < steps; ++i) {
    element->AddRef();
    q.push_back(element);
    IDispatch* out = q.front();
    out->AddRef();
    q.pop_front();
    out->Release();
    out->Release();
    element->AddRef();
    st.push_back(element);
    out = st.back();
    out->AddRef();
    st.pop_back();
    out->Release();
    out->Release();
  }
  for (IDispatch* p : q) p->Release();
  for (IDispatch* p : st) p->Release();
}

// The controls: arithmetic in registers and a word on the thread's own stack, nothing else. The
// narrow one is one chain of dependent steps, which leaves most of a core idle; the wide one runs
// four independent chains, as many instructions at once as a core issues, like the library's own
// calls (short, well predicted, no waiting on memory). Where cores share their execution units
// (hyperthreads of the host under a virtual machine, say), the wide one scales less, and so does
// any code that keeps a core busy.
std::uint32_t xorshift(std::uint32_t x) noexcept {
  x ^= x << 13;
  x ^= x >> 17;
  return x ^ (x << 5);
}
std::uint32_t control_work(int steps, bool wide) {
  volatile std::uint32_t sink = 0;
  std::uint32_t x[4] = {2463534242u, 88675123u, 521288629u, 123459876u};
  if (wide) {
    for (int i = 0; i < steps / 4; ++i) {
      for (std::uint32_t& v : x) v = xorshift(v);
    }
  } else {
    for (int i = 0; i < steps; ++i) x[0] = xorshift(x[0]);
  }
  sink = x[0] ^ x[1] ^ x[2] ^ x[3];
  return sink;
}

enum class Workload { queue_dbl, heap, heap_read_back, create_release, queue_stack };

struct WorkloadInfo {
  Workload workload;
  const char* name;
  double target_t8;  // at T = 8 over T = 1
};

const WorkloadInfo kWorkloads[] = {
    {Workload::queue_dbl, "QueueDBL Add/FirstElement/Remove, 1,000 deep", 6},
    {Workload::heap, "Heap Add 1e4 (8-character keys) + drain", 4},
    {Workload::heap_read_back, "Heap Add 1e4 + drain reading Value and ItemKey back (a BSTR each, from the platform)",
     0},
    {Workload::create_release, "create Queue/Stack/QueueDBL with 4 elements, release", 4},
    {Workload::queue_stack, "Queue Add/Retrieve + Stack Push/Pop, 1,000 deep", 6},
};

// One round: T threads, each in its own apartment with its own element and containers; seconds
// from the gate's opening until the last thread is done.
double round_of(Workload w, Subject s, int threads) {
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  require(gate != nullptr, "CreateEvent");
  std::atomic<int> ready{0};
  std::vector<double> finished(threads, 0);
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx in a worker");
      {
        LineElement element;
        Keys* keys = w == Workload::heap || w == Workload::heap_read_back ? new Keys : nullptr;
        Factories* factories = w == Workload::create_release && s == Subject::library ? new Factories : nullptr;
        auto work = [&](int d) {
          if (s == Subject::control || s == Subject::wide_control) {
            control_work(kControlSteps / d, s == Subject::wide_control);
            return;
          }
          switch (w) {
            case Workload::queue_dbl: queue_dbl_steady(s, &element, kQueueDblSteps / d); break;
            case Workload::heap:
            case Workload::heap_read_back:
              // Reading back serialises on the platform's string allocator: one pass is plenty
              // to show it, and keeps a run at 32 threads within minutes.
              heap_fill_drain(s, &element, *keys, d == 1 && w == Workload::heap ? kHeapPasses : 1,
                              w == Workload::heap_read_back);
              break;
            case Workload::create_release: create_release(s, &element, factories, kCreations / d); break;
            case Workload::queue_stack: queue_stack_steady(s, &element, kLinearSteps / d); break;
          }
        };
        work(kWarmDivisor);
        ready.fetch_add(1);
        WaitForSingleObject(gate, INFINITE);
        work(1);
        finished[t] = now();
        delete factories;
        delete keys;
        require(element.refs() == 1, "threads: an element's count did not come back to 1");
      }
      CoUninitialize();
    });
  }
  while (ready.load() < threads) Sleep(1);
  const double start = now();
  SetEvent(gate);
  for (auto& th : pool) th.join();
  CloseHandle(gate);
  return *std::max_element(finished.begin(), finished.end()) - start;
}

}  // namespace

void threads() {
  const int counts = static_cast<int>(std::size(kThreadCounts));
  // The controls first: how many cores this run really had, thread count by thread count.
  for (const Subject subject : {Subject::control, Subject::wide_control}) {
    std::vector<Spread> control(counts);
    for (int i = 0; i < counts; ++i) {
      const int t = kThreadCounts[i];
      control[i] = spreads_in_turn(kRounds, true, {[&] { return t / round_of(Workload::queue_dbl, subject, t); }})[0];
    }
    for (int i = 1; i < counts; ++i) {
      const double cores = control[i].median / control[0].median;
      row(format("threads, control (arithmetic only, no memory shared, %s): T=%d, throughput over its T=1",
                 subject == Subject::control ? "one dependent chain" : "four independent chains", kThreadCounts[i]),
          format("%.2fx (min %.2fx)", cores, control[i].min / control[0].median),
          format("%d threads", kThreadCounts[i]), cores / kThreadCounts[i], "report: the cores this run had");
    }
  }
  for (const WorkloadInfo& info : kWorkloads) {
    std::vector<Spread> library(counts), baseline(counts);
    for (int i = 0; i < counts; ++i) {
      const int t = kThreadCounts[i];
      const std::vector<Spread> s =
          spreads_in_turn(kRounds, true,
                          {
                              [&] { return t / round_of(info.workload, Subject::library, t); },
                              [&] { return t / round_of(info.workload, Subject::baseline, t); },
                          });
      library[i] = s[0];
      baseline[i] = s[1];
    }
    for (int i = 1; i < counts; ++i) {
      const int t = kThreadCounts[i];
      const double lib = library[i].median / library[0].median;
      const double base = baseline[i].median / baseline[0].median;
      std::string target;
      if (t == 8 && info.target_t8 > 0) target = format(">= %.0fx", info.target_t8);
      if (t == 12) target = base >= 9 ? std::string(">= 8x") : format("report (baseline %.1fx < 9x)", base);
      if (t == 32) target = format(">= 0.8 of its T=12: %.2f", library[i].median / library[i - 1].median);
      if (target.empty()) target = "report";
      row(format("threads, %s: T=%d, library throughput over its T=1 (vs std:: with a per-thread allocator "
                 "over its T=1)",
                 info.name, t),
          format("%.2fx (min %.2fx)", lib, library[i].min / library[0].median),
          format("%.2fx (min %.2fx)", base, baseline[i].min / baseline[0].median), lib / base, target);
    }
    // The scaling figures divide by each subject's own T=1, so the faster one thread is, the less
    // its scaling shows of what it does with T: the work done, library over std::, at each T.
    for (int i = 0; i < counts; ++i) {
      const int t = kThreadCounts[i];
      if (t != 1 && t != 8 && t != 12) continue;
      row(format("threads, %s: T=%d, library throughput over std::'s at the same T (work done, not scaling)", info.name,
                 t),
          format("%.1f thread works/s", library[i].median), format("%.1f thread works/s", baseline[i].median),
          library[i].median / baseline[i].median, "report");
    }
  }
}

}  // namespace bench

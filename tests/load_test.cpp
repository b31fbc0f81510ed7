// Load: eight single-threaded apartments at once, each driving containers of its own; and four
// multithreaded-apartment clients sharing one Queue and one Heap that live in this thread's
// apartment, through the standard marshaller. Afterwards every element is accounted for: its
// count is back to the test's own, it was released exactly once by each holder, and nothing of
// the library is left alive.
#include "tests/support.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "frame/object.h"

namespace test {
namespace {

constexpr HRESULT kObjectNotSet = static_cast<HRESULT>(0x800A005B);
constexpr HRESULT kSubscriptOutOfRange = static_cast<HRESULT>(0x800A0009);

// An element many threads may count at once. Its memory belongs to the test, so a release too
// many never frees anything: it is recorded as a fault, as is any call after the test's own
// (last) release and a count reaching zero before it.
class Tracked final : public toolkit::StubDispatch<> {
 public:
  void set_id(int id) noexcept { id_ = id; }
  LONG refs() const noexcept { return refs_.load(); }
  int faults() const noexcept { return faults_.load(); }
  /// Drops the test's own count, which must be the last one.
  void release_own() noexcept {
    owner_done_.store(true);
    Release();
  }

  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    if (ended_.load()) ++faults_;
    return static_cast<ULONG>(++refs_);
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const LONG n = --refs_;
    if (n < 0 || ended_.load()) ++faults_;
    if (n == 0) {
      if (!owner_done_.load()) ++faults_;  // ended while the test still holds it
      ended_.store(true);
    }
    return static_cast<ULONG>(n);
  }
  /// The default property is the id, so an element can be named through a proxy.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) noexcept override {
    if (id != DISPID_VALUE || !(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
    if (result) {
      VariantInit(result);
      V_VT(result) = VT_I4;
      V_I4(result) = id_;
    }
    return S_OK;
  }

 private:
  int id_ = -1;
  std::atomic<LONG> refs_{1};
  std::atomic<int> faults_{0};
  std::atomic<bool> owner_done_{false};
  std::atomic<bool> ended_{false};
};

/// The elements of a test, ids 0..n-1.
std::unique_ptr<Tracked[]> make_pool(int n) {
  std::unique_ptr<Tracked[]> pool(new Tracked[n]);
  for (int i = 0; i < n; ++i) pool[i].set_id(i);
  return pool;
}

/// Ends every element of the pool; reports those not back at the test's own count or with faults.
void end_pool(Tracked* pool, int n) {
  int wrong = 0;
  for (int i = 0; i < n; ++i) {
    if (pool[i].refs() != 1 && ++wrong <= 5) {
      ADD_FAILURE() << "element " << i << " has " << pool[i].refs() << " counts, expected only the test's";
    }
  }
  for (int i = 0; i < n; ++i) pool[i].release_own();
  for (int i = 0; i < n; ++i) {
    if (pool[i].faults() != 0 && ++wrong <= 10) {
      ADD_FAILURE() << "element " << i << " was released too often, too early or after its end (" << pool[i].faults()
                    << " faults)";
    }
  }
  EXPECT_EQ(wrong, 0) << "elements lost or leaked";
}

bool same_key(BSTR a, BSTR b) {
  const UINT n = SysStringLen(a);
  return n == SysStringLen(b) && (n == 0 || std::memcmp(a, b, n * sizeof(OLECHAR)) == 0);
}

LONG plus(LONG n, int d) { return static_cast<LONG>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(d)); }

void pump_until(HANDLE event) {
  while (MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

class Load : public LibraryTest {};

// ---------------------------------------------------------------------------------------------
// Apartments each with their own containers.

constexpr int kApartments = 8;
constexpr int kOperations = 100000;
constexpr int kPool = 40;  // elements per apartment

// What one container position holds: an element (or the null reference, -1), possibly inside a
// QueueDBLItem the client made. A link holds one count on its element, and only the container
// holds the link, so either way the position stands for one count on the element.
struct Entry {
  int element;
  IDispatch* link;  // the QueueDBLItem, or null when the element itself was handed over
};

struct TreeEntry {
  float value;
  int key;  // index into the key table
  int element;
};

// Keys: the null key and the empty string are the same key; the last one has an embedded NUL.
constexpr int kKeys = 6;
const int kKeyClass[kKeys] = {0, 0, 1, 2, 3, 4};
const float kValues[] = {-7.0f, -0.0f, 0.0f, 1.0f, 2.5f, 3.0f, 1e30f};
constexpr int kValueCount = static_cast<int>(sizeof(kValues) / sizeof(kValues[0]));

template <class TreeItf, class NodeItf>
struct TreeModel {
  using Node = NodeItf;
  static constexpr bool kParents = std::is_same_v<NodeItf, _HeapNode>;
  const char* name;
  const CLSID* clsid;
  const CLSID* node_clsid;
  ComPtr<TreeItf> tree;
  std::vector<TreeEntry> entries;
  LONG count = 0;
};

struct Totals {
  long operations = 0;
  long replaced = 0;    // containers released and made again
  long links_made = 0;  // QueueDBLItems handed over as elements
  long nodes_hung = 0;  // tree nodes the client linked in through the node members
  long deletes_hit = 0;
};

class Apartment {
 public:
  Apartment(int index, Tracked* pool) : index_(index), pool_(pool), rng_(0x7A5Eu + 977u * index) {}

  std::string failure;
  Totals totals;

  void run() {
    if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) {
      failure = "CoInitializeEx failed";
      return;
    }
    keys_[0] = nullptr;
    keys_[1] = SysAllocString(L"");
    keys_[2] = SysAllocString(L"a");
    keys_[3] = SysAllocString(L"b");
    keys_[4] = SysAllocString(L"ab");
    keys_[5] = SysAllocStringLen(L"a\0b", 3);
    if (make_all()) {
      for (int i = 0; i < kOperations && failure.empty(); ++i) {
        op_index_ = i;
        step();
        ++totals.operations;
        if (failure.empty()) check_counts();
      }
    }
    op_ = "teardown";
    release_all();
    if (failure.empty()) check_counts();
    for (BSTR& k : keys_) SysFreeString(k);
    CoUninitialize();
  }

 private:
  // --- bookkeeping ---------------------------------------------------------------------------

  void fail(const char* fmt, ...) {
    if (!failure.empty()) return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    char where[128];
    std::snprintf(where, sizeof where, "apartment %d, operation %d (%s): ", index_, op_index_, op_);
    failure = std::string(where) + text;
  }

  void expect_count(const char* container, LONG got, LONG want) {
    if (got != want) fail("%s.Count is %ld, expected %ld", container, static_cast<long>(got), static_cast<long>(want));
  }

  bool expect_hr(HRESULT got, HRESULT want, const char* call) {
    if (got == want) return true;
    fail("%s returned 0x%08lX, expected 0x%08lX", call, static_cast<unsigned long>(got),
         static_cast<unsigned long>(want));
    return false;
  }

  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  bool chance(unsigned one_in) { return pick(one_in) == 0; }

  IDispatch* element(int e) { return e >= 0 ? static_cast<IDispatch*>(&pool_[e]) : nullptr; }
  IDispatch* pointer_of(const Entry& x) { return x.link ? x.link : element(x.element); }
  void hold(int e) {
    if (e >= 0) ++held_[e];
  }
  void drop(int e) {
    if (e >= 0) --held_[e];
  }
  template <class C>
  void drop_all(C& entries) {
    for (const auto& x : entries) drop(x.element);
    entries.clear();
  }
  void drop_linger(std::optional<Entry>& linger) {
    if (linger) drop(linger->element);
    linger.reset();
  }

  // Every element's count: the test's own plus one per position that holds it.
  void check_counts() {
    for (int i = 0; i < kPool; ++i) {
      const LONG want = 1 + held_[i];
      if (pool_[i].refs() != want) {
        fail("element %d has %ld counts, expected %ld", i, static_cast<long>(pool_[i].refs()), static_cast<long>(want));
        return;
      }
      if (pool_[i].faults()) {
        fail("element %d was released too often or after its end", i);
        return;
      }
    }
  }

  // A value handed back by a container must be the one the model says, and a link must still
  // hold its element.
  bool check_result(IDispatch* got, const Entry& want, const char* call) {
    if (got != pointer_of(want)) {
      fail("%s gave %p, expected %p (element %d%s)", call, static_cast<void*>(got),
           static_cast<void*>(pointer_of(want)), want.element, want.link ? " in a link" : "");
      return false;
    }
    if (want.link) {
      ComPtr<_QueueDBLItem> link;
      IDispatch* data = nullptr;
      if (FAILED(got->QueryInterface(IID__QueueDBLItem, reinterpret_cast<void**>(link.GetAddressOf()))) ||
          FAILED(link->get_Data(&data)) || data != element(want.element)) {
        if (data) data->Release();
        fail("%s: the link no longer holds element %d", call, want.element);
        return false;
      }
      data->Release();
    }
    return true;
  }

  // The next thing the client hands to a linear container: mostly an element, sometimes the
  // null reference, sometimes an element inside a QueueDBLItem of the client's own making.
  struct Incoming {
    Entry entry{-1, nullptr};
    ComPtr<_QueueDBLItem> link;  // the client's count, dropped after the call
  };
  bool next_incoming(Incoming* in) {
    const unsigned r = pick(20);
    if (r == 0) return true;
    in->entry.element = static_cast<int>(pick(kPool));
    if (r == 1) {
      void** link = reinterpret_cast<void**>(in->link.GetAddressOf());
      if (!expect_hr(create_object(CLSID_QueueDBLItem, IID__QueueDBLItem, link), S_OK, "creating a link")) return false;
      if (!expect_hr(in->link->putref_Data(element(in->entry.element)), S_OK, "QueueDBLItem.Data")) return false;
      in->entry.link = in->link.Get();
      ++totals.links_made;
    }
    return true;
  }

  // --- containers ------------------------------------------------------------------------------

  template <class I>
  bool make(ComPtr<I>& p, REFCLSID clsid, const char* name) {
    p.Reset();
    const HRESULT hr = create_object(clsid, __uuidof(I), reinterpret_cast<void**>(p.GetAddressOf()));
    if (hr != S_OK || !p) {
      fail("creating a %s returned 0x%08lX", name, static_cast<unsigned long>(hr));
      return false;
    }
    return true;
  }

  bool make_all() {
    op_ = "creating the containers";
    return make(stack_, CLSID_Stack, "Stack") && make(queue_, CLSID_Queue, "Queue") &&
           make(dbl_, CLSID_QueueDBL, "QueueDBL") && make(heap_.tree, *heap_.clsid, heap_.name) &&
           make(heap2_.tree, *heap2_.clsid, heap2_.name);
  }

  void release_stack() {
    stack_.Reset();
    drop_all(stack_items_);
    stack_count_ = 0;
  }
  void release_queue() {
    queue_.Reset();
    drop_all(queue_items_);
    drop_linger(queue_linger_);
  }
  void release_dbl() {
    dbl_.Reset();
    drop_all(dbl_items_);
    drop_linger(dbl_linger_);
    dbl_count_ = 0;
  }
  template <class M>
  void release_tree(M& m) {
    m.tree.Reset();
    drop_all(m.entries);
    m.count = 0;
  }
  void release_all() {
    release_stack();
    release_queue();
    release_dbl();
    release_tree(heap_);
    release_tree(heap2_);
  }

  void replace_one() {
    op_ = "replacing a container";
    ++totals.replaced;
    switch (pick(5)) {
      case 0:
        release_stack();
        make(stack_, CLSID_Stack, "Stack");
        break;
      case 1:
        release_queue();
        make(queue_, CLSID_Queue, "Queue");
        break;
      case 2:
        release_dbl();
        make(dbl_, CLSID_QueueDBL, "QueueDBL");
        break;
      case 3:
        release_tree(heap_);
        make(heap_.tree, *heap_.clsid, heap_.name);
        break;
      default:
        release_tree(heap2_);
        make(heap2_.tree, *heap2_.clsid, heap2_.name);
        break;
    }
  }

  // Adds more often while small, removes more often while large.
  bool grow(std::size_t size) { return pick(100) < (size < 48 ? 60u : 38u); }

  void step() {
    const unsigned r = pick(1000);
    if (r < 2) return replace_one();
    if (r < 200) return stack_step();
    if (r < 360) return queue_step();
    if (r < 560) return dbl_step();
    if (r < 780) return tree_step(heap_);
    return tree_step(heap2_);
  }

  // --- Stack: the collection's contents (top first) and the Count as the client last left it.

  void stack_step() {
    if (chance(150)) {
      op_ = "Stack.Count put";
      const LONG v = static_cast<LONG>(pick(static_cast<unsigned>(stack_items_.size()) + 5)) - 2;
      if (!expect_hr(stack_->put_Count(v), S_OK, "put_Count")) return;
      stack_count_ = v;
    } else if (grow(stack_items_.size())) {
      op_ = "Stack.Push";
      Incoming in;
      if (!next_incoming(&in)) return;
      IDispatch* p = pointer_of(in.entry);
      const bool fails = stack_count_ != 0 && stack_items_.empty();  // nothing at position 1
      if (!expect_hr(stack_->Push(&p), fails ? kSubscriptOutOfRange : S_OK, "Push")) return;
      if (p != pointer_of(in.entry)) return fail("Push changed its argument");
      if (!fails) {
        if (stack_count_ == 0) {
          stack_items_.push_back(in.entry);
        } else {
          stack_items_.push_front(in.entry);
        }
        hold(in.entry.element);
        stack_count_ = plus(stack_count_, 1);
      }
    } else {
      op_ = "Stack.Pop";
      IDispatch* got = reinterpret_cast<IDispatch*>(1);
      const bool fails = stack_count_ > 0 && stack_items_.empty();
      if (!expect_hr(stack_->Pop(&got), fails ? kSubscriptOutOfRange : S_OK, "Pop")) return;
      if (stack_count_ <= 0 || fails) {
        if (got) return fail("Pop gave %p, expected nothing", static_cast<void*>(got));
      } else {
        const Entry top = stack_items_.front();
        const bool ok = check_result(got, top, "Pop");
        if (got) got->Release();
        if (!ok) return;
        stack_items_.pop_front();
        drop(top.element);
        stack_count_ = plus(stack_count_, -1);
      }
    }
    LONG n = 0;
    if (!expect_hr(stack_->get_Count(&n), S_OK, "get_Count")) return;
    expect_count("Stack", n, stack_count_);
  }

  // --- Queue: contents, and the last element taken, which the queue's far end still refers to
  // until the next Add.

  void queue_step() {
    if (grow(queue_items_.size())) {
      op_ = "Queue.Add";
      Incoming in;
      if (!next_incoming(&in)) return;
      IDispatch* p = pointer_of(in.entry);
      if (!expect_hr(queue_->Add(&p), S_OK, "Add")) return;
      if (p != pointer_of(in.entry)) return fail("Add changed its argument");
      if (queue_items_.empty()) drop_linger(queue_linger_);
      queue_items_.push_back(in.entry);
      hold(in.entry.element);
    } else {
      op_ = "Queue.Retrieve";
      IDispatch* got = reinterpret_cast<IDispatch*>(1);
      if (!expect_hr(queue_->Retrieve(&got), S_OK, "Retrieve")) return;
      if (queue_items_.empty()) {
        if (got) return fail("Retrieve gave %p from an empty queue", static_cast<void*>(got));
      } else {
        const Entry front = queue_items_.front();
        const bool ok = check_result(got, front, "Retrieve");
        if (got) got->Release();
        if (!ok) return;
        queue_items_.pop_front();
        if (queue_items_.empty()) {
          queue_linger_ = front;
        } else {
          drop(front.element);
        }
      }
    }
    LONG n = -1;
    if (!expect_hr(queue_->get_Count(&n), S_OK, "get_Count")) return;
    expect_count("Queue", n, static_cast<LONG>(queue_items_.size()));
  }

  // --- QueueDBL: contents head first, the Count (the true one, or 0 written over a full chain),
  // and the last link removed, which the other end still refers to until the next Add.

  void dbl_step() {
    LONG flag = static_cast<LONG>(rng_());
    LONG* flag_arg = chance(4) ? nullptr : &flag;
    const LONG flag_before = flag;
    const bool head = !flag_arg || (flag & 1);
    if (chance(120)) {
      op_ = "QueueDBL.Count put";
      const LONG v = chance(2) ? 0 : static_cast<LONG>(dbl_items_.size());
      if (!expect_hr(dbl_->put_Count(v), S_OK, "put_Count")) return;
      dbl_count_ = v;
    } else if (chance(8)) {
      op_ = head ? "QueueDBL.FirstElement" : "QueueDBL.LastElement";
      IDispatch* got = reinterpret_cast<IDispatch*>(1);
      if (!expect_hr(head ? dbl_->get_FirstElement(&got) : dbl_->get_LastElement(&got), S_OK, op_)) return;
      if (dbl_count_ <= 0) {
        if (got) {
          const long count = static_cast<long>(dbl_count_);
          return fail("an end of a queue with Count %ld gave %p", count, static_cast<void*>(got));
        }
      } else {
        const bool ok = check_result(got, head ? dbl_items_.front() : dbl_items_.back(), op_);
        if (got) got->Release();
        if (!ok) return;
      }
    } else if (grow(dbl_items_.size())) {
      op_ = "QueueDBL.Add";
      Incoming in;
      if (!next_incoming(&in)) return;
      IDispatch* p = pointer_of(in.entry);
      if (!expect_hr(dbl_->Add(&p, flag_arg), S_OK, "Add")) return;
      if (p != pointer_of(in.entry) || flag != flag_before) return fail("Add changed an argument");
      if (dbl_count_ == 0) {  // whatever the ends still reach goes first
        drop_all(dbl_items_);
        drop_linger(dbl_linger_);
        dbl_items_.push_back(in.entry);
        dbl_count_ = 1;
      } else {
        if (head) {
          dbl_items_.push_front(in.entry);
        } else {
          dbl_items_.push_back(in.entry);
        }
        dbl_count_ = plus(dbl_count_, 1);
      }
      hold(in.entry.element);
    } else {
      op_ = "QueueDBL.Remove";
      if (!expect_hr(dbl_->Remove(flag_arg), S_OK, "Remove")) return;
      if (flag != flag_before) return fail("Remove changed its flag");
      if (dbl_count_ != 0) {
        if (dbl_items_.size() == 1) {
          dbl_linger_ = dbl_items_.front();
          dbl_items_.clear();
        } else if (head) {
          drop(dbl_items_.front().element);
          dbl_items_.pop_front();
        } else {
          drop(dbl_items_.back().element);
          dbl_items_.pop_back();
        }
        dbl_count_ = plus(dbl_count_, -1);
      }
    }
    LONG n = -1;
    if (!expect_hr(dbl_->get_Count(&n), S_OK, "get_Count")) return;
    expect_count("QueueDBL", n, dbl_count_);
  }

  // --- Heap and Heap2: the entries (value, key, element) and the Count as last left. A lookup
  // finds some entry with an equal value and the same key; which one the node's Item tells.

  template <class M>
  int find_entry(const M& m, float value, int key, int element) const {
    for (std::size_t i = 0; i < m.entries.size(); ++i) {
      const TreeEntry& x = m.entries[i];
      if (x.value == value && kKeyClass[x.key] == kKeyClass[key] && (element == -2 || x.element == element)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // Checks a node the tree handed out against an entry of (value, key); returns the entry's
  // index, or -1 after a failure.
  template <class M, class NodeItf>
  int check_node(const M& m, NodeItf* node, float value, int key, const char* call) {
    float v = 0;
    BSTR k = nullptr;
    IDispatch* item = nullptr;
    if (!expect_hr(node->get_Value(&v), S_OK, "HeapNode.Value") ||
        !expect_hr(node->get_ItemKey(&k), S_OK, "HeapNode.ItemKey") ||
        !expect_hr(node->get_Item(&item), S_OK, "HeapNode.Item")) {
      SysFreeString(k);
      if (item) item->Release();
      return -1;
    }
    const bool key_ok = same_key(k, keys_[key]);
    SysFreeString(k);
    int element = -1;
    for (int e = 0; e < kPool; ++e) {
      if (item == this->element(e)) element = e;
    }
    const bool item_known = !item || element >= 0;
    if (item) item->Release();
    if (!(v == value) || !key_ok || !item_known) {
      fail("%s gave a node with value %g, %s key, item %p; expected value %g, key %d", call, v,
           key_ok ? "the right" : "another", static_cast<void*>(item), value, key);
      return -1;
    }
    const int i = find_entry(m, value, key, element);
    if (i < 0) fail("%s gave a node (%g, key %d, element %d) the tree should not hold", call, value, key, element);
    return i;
  }

  template <class M>
  void tree_step(M& m) {
    using NodeItf = typename M::Node;
    auto* tree = m.tree.Get();
    const unsigned r = pick(100);
    float value = kValues[pick(kValueCount)];
    int key = static_cast<int>(pick(kKeys));
    if (!m.entries.empty() && pick(10) < 7) {  // aim at an entry that is there
      const TreeEntry& x = m.entries[pick(static_cast<unsigned>(m.entries.size()))];
      value = x.value;
      key = x.key;
    }
    BSTR key_arg = keys_[key];
    const bool empty = m.entries.empty();

    if (r < 2) {
      op_ = "tree Count put";
      const LONG v = static_cast<LONG>(m.entries.size()) + static_cast<LONG>(pick(5)) - 2;
      if (!expect_hr(tree->put_Count(v), S_OK, "put_Count")) return;
      m.count = v;
    } else if (r < 4) {
      clear_tree(m);
      if (!failure.empty()) return;
    } else if (r < 44 && grow(m.entries.size())) {
      const int e = chance(10) ? -1 : static_cast<int>(pick(kPool));
      if (pick(10) < 8) {
        op_ = "tree Add";
        IDispatch* p = element(e);
        float v = value;
        BSTR k = key_arg;
        NodeItf* node = reinterpret_cast<NodeItf*>(1);
        if (!expect_hr(tree->Add(&p, &v, &k, &node), S_OK, "Add")) return;
        if (node) {
          fail("Add gave a node");
          if (node != reinterpret_cast<NodeItf*>(1)) node->Release();
          return;
        }
        if (p != element(e) || !(v == value) || k != key_arg) return fail("Add changed an argument");
      } else {
        hang_node<M, NodeItf>(m, value, key, e);
        if (!failure.empty()) return;
      }
      m.entries.push_back({value, key, e});
      hold(e);
      m.count = plus(m.count, 1);
    } else if (r < 60) {
      op_ = "tree FindInHeap";
      float v = value;
      BSTR k = key_arg;
      NodeItf* node = reinterpret_cast<NodeItf*>(1);
      const HRESULT hr = tree->FindInHeap(&v, &k, &node);
      if (!expect_hr(hr, empty ? kObjectNotSet : S_OK, "FindInHeap")) return;
      if (!(v == value) || k != key_arg) return fail("FindInHeap changed an argument");
      const bool there = find_entry(m, value, key, -2) >= 0;
      if (!there || empty) {
        if (node) return fail("FindInHeap found a node for (%g, key %d) that is not there", value, key);
      } else {
        if (!node) return fail("FindInHeap found nothing for (%g, key %d)", value, key);
        check_node(m, node, value, key, "FindInHeap");
        node->Release();
      }
    } else if (r < 92) {
      op_ = "tree Delete";
      VARIANT_BOOL done = 7;
      if (empty) {
        if (!expect_hr(tree->Delete(key_arg, value, &done), kObjectNotSet, "Delete")) return;
        if (done != VARIANT_FALSE) return fail("Delete on an empty tree answered %d", done);
      } else if (find_entry(m, value, key, -2) < 0) {
        if (!expect_hr(tree->Delete(key_arg, value, &done), S_OK, "Delete")) return;
        if (done != VARIANT_FALSE) return fail("Delete of an entry that is not there answered %d", done);
      } else {
        // Which entry goes: the one FindInHeap finds. Its node is held across the deletion.
        float v = value;
        BSTR k = key_arg;
        ComPtr<NodeItf> node;
        if (!expect_hr(tree->FindInHeap(&v, &k, node.GetAddressOf()), S_OK, "FindInHeap")) return;
        if (!node) return fail("FindInHeap found nothing for (%g, key %d)", value, key);
        const int i = check_node(m, node.Get(), value, key, "FindInHeap");
        if (i < 0) return;
        if (!expect_hr(tree->Delete(key_arg, value, &done), S_OK, "Delete")) return;
        if (done != VARIANT_TRUE) return fail("Delete of a present entry answered %d", done);
        if (check_node(m, node.Get(), value, key, "the deleted node") < 0) return;
        node.Reset();
        drop(m.entries[i].element);
        m.entries.erase(m.entries.begin() + i);
        m.count = plus(m.count, -1);
        ++totals.deletes_hit;
      }
    } else {
      op_ = "tree GetLeftMostElement";
      ComPtr<NodeItf> node;
      if (!expect_hr(tree->GetLeftMostElement(node.GetAddressOf()), S_OK, "GetLeftMostElement")) return;
      if (empty) {
        if (node) return fail("GetLeftMostElement of an empty tree gave a node");
      } else {
        if (!node) return fail("GetLeftMostElement gave nothing");
        float least = m.entries[0].value;
        for (const TreeEntry& x : m.entries) {
          if (x.value < least) least = x.value;
        }
        float v = 0;
        if (!expect_hr(node->get_Value(&v), S_OK, "HeapNode.Value")) return;
        if (!(v == least)) return fail("the leftmost node holds %g, the least value is %g", v, least);
      }
    }
    // Count as last left, and TopNode null exactly when the tree holds nothing.
    LONG n = 0;
    if (!expect_hr(tree->get_Count(&n), S_OK, "get_Count")) return;
    if (n != m.count) return expect_count(m.name, n, m.count);
    NodeItf* top = nullptr;
    if (!expect_hr(tree->get_TopNode(&top), S_OK, "get_TopNode")) return;
    const bool has_top = top != nullptr;
    if (top) top->Release();
    if (has_top == m.entries.empty()) {
      fail("%s.TopNode is %s with %zu entries", m.name, has_top ? "set" : "null", m.entries.size());
    }
  }

  // A node of the library's own class, made by the client and hung where FindFreeSpace says,
  // through the node members; the client then counts it in.
  template <class M, class NodeItf>
  void hang_node(M& m, float value, int key, int e) {
    op_ = "hanging a node through its members";
    ComPtr<NodeItf> node;
    if (!expect_hr(create_object(*m.node_clsid, __uuidof(NodeItf), reinterpret_cast<void**>(node.GetAddressOf())), S_OK,
                   "creating a node") ||
        !expect_hr(node->put_Value(value), S_OK, "put_Value") ||
        !expect_hr(node->put_ItemKey(keys_[key]), S_OK, "put_ItemKey") ||
        !expect_hr(node->putref_Item(element(e)), S_OK, "putref_Item")) {
      return;
    }
    if (m.entries.empty()) {
      if (!expect_hr(m.tree->putref_TopNode(node.Get()), S_OK, "putref_TopNode")) return;
    } else {
      float v = value;
      LONG side = -1;
      ComPtr<NodeItf> at;
      if (!expect_hr(m.tree->FindFreeSpace(&v, &side, at.GetAddressOf()), S_OK, "FindFreeSpace")) return;
      if (!at || (side != 0 && side != 1)) {
        return fail("FindFreeSpace gave node %p, side %ld", static_cast<void*>(at.Get()), static_cast<long>(side));
      }
      ComPtr<NodeItf> occupant;
      NodeItf** taken = occupant.GetAddressOf();
      const HRESULT hr = side ? at->get_RightChild(taken) : at->get_LeftChild(taken);
      if (!expect_hr(hr, S_OK, "a child link")) return;
      if (occupant) return fail("FindFreeSpace named a side that is taken");
      const HRESULT put = side ? at->putref_RightChild(node.Get()) : at->putref_LeftChild(node.Get());
      if (!expect_hr(put, S_OK, "a child link put")) return;
      if constexpr (M::kParents) {
        if (!expect_hr(node->putref_ParentNode(at.Get()), S_OK, "putref_ParentNode")) return;
      }
    }
    LONG n = 0;
    if (!expect_hr(m.tree->get_Count(&n), S_OK, "get_Count")) return;
    if (!expect_hr(m.tree->put_Count(plus(n, 1)), S_OK, "put_Count")) return;
    ++totals.nodes_hung;
  }

  // Heap: DestroyHeap, which unlinks Count nodes (all of them when Count says so, all and then a
  // failure when it says more). Heap2: the client drops the whole tree through TopNode.
  template <class M>
  void clear_tree(M& m) {
    if constexpr (M::kParents) {
      op_ = "Heap.DestroyHeap";
      const LONG size = static_cast<LONG>(m.entries.size());
      if (m.count > 0 && m.count < size) {  // which nodes would go is not modelled: make it exact
        if (!expect_hr(m.tree->put_Count(size), S_OK, "put_Count")) return;
        m.count = size;
      }
      VARIANT_BOOL result = 7;
      const HRESULT want = m.count > size ? kObjectNotSet : S_OK;
      if (!expect_hr(m.tree->DestroyHeap(&result), want, "DestroyHeap")) return;
      if (result != VARIANT_FALSE) return fail("DestroyHeap answered %d", result);
      if (m.count > 0) {
        m.count = plus(m.count, -size);
        drop_all(m.entries);
      }
    } else {
      op_ = "Heap2.TopNode := Nothing";
      if (!expect_hr(m.tree->putref_TopNode(nullptr), S_OK, "putref_TopNode") ||
          !expect_hr(m.tree->put_Count(0), S_OK, "put_Count")) {
        return;
      }
      drop_all(m.entries);
      m.count = 0;
    }
  }

  int index_;
  Tracked* pool_;
  std::mt19937 rng_;
  int op_index_ = -1;
  const char* op_ = "";
  long held_[kPool] = {};
  BSTR keys_[kKeys] = {};

  ComPtr<_Stack> stack_;
  std::deque<Entry> stack_items_;
  LONG stack_count_ = 0;
  ComPtr<_Queue> queue_;
  std::deque<Entry> queue_items_;
  std::optional<Entry> queue_linger_;
  ComPtr<_QueueDBL> dbl_;
  std::deque<Entry> dbl_items_;
  LONG dbl_count_ = 0;
  std::optional<Entry> dbl_linger_;
  TreeModel<_Heap, _HeapNode> heap_{"Heap", &CLSID_Heap, &CLSID_HeapNode, {}, {}, 0};
  TreeModel<_Heap2, _HeapNode2> heap2_{"Heap2", &CLSID_Heap2, &CLSID_HeapNode2, {}, {}, 0};
};

TEST_F(Load, ApartmentsEachWithTheirOwnContainers) {
  auto pool = make_pool(kApartments * kPool);
  std::vector<std::unique_ptr<Apartment>> apartments;
  for (int i = 0; i < kApartments; ++i) apartments.push_back(std::make_unique<Apartment>(i, &pool[i * kPool]));
  std::vector<std::thread> threads;
  for (auto& a : apartments) threads.emplace_back([&a] { a->run(); });
  for (auto& t : threads) t.join();

  Totals sum;
  for (auto& a : apartments) {
    EXPECT_EQ(a->failure, "");
    sum.operations += a->totals.operations;
    sum.replaced += a->totals.replaced;
    sum.links_made += a->totals.links_made;
    sum.nodes_hung += a->totals.nodes_hung;
    sum.deletes_hit += a->totals.deletes_hit;
  }
  std::printf(
      "load: %d apartments, %ld operations (%ld containers replaced, %ld elements inside links, "
      "%ld nodes hung by the client, %ld tree entries deleted)\n",
      kApartments, sum.operations, sum.replaced, sum.links_made, sum.nodes_hung, sum.deletes_hit);
  EXPECT_EQ(frame::live_objects(), 0);
  EXPECT_EQ(can_unload_now(), S_OK);
  end_pool(pool.get(), kApartments * kPool);
}

// ---------------------------------------------------------------------------------------------
// Multithreaded clients sharing one Queue and one Heap.

constexpr int kClients = 4;
constexpr int kPerClient = 1000;

struct Shared {
  Tracked* pool = nullptr;
  int total = 0;
  std::vector<BSTR> keys;  // unique per element
  std::vector<float> values;
  std::unique_ptr<std::atomic<int>[]> retrieved;  // times each element came out of the Queue
  std::unique_ptr<std::atomic<int>[]> deleted;    // times each element's heap entry was deleted
  // wine 8's marshaller breaks when threads of one apartment make and free proxies at the same
  // moment (a proxy it shares among them can be freed twice). The clients take turns at making
  // and freeing proxies, and only at that: their calls overlap freely.
  std::mutex proxies;
};

struct ClientTotals {
  long calls = 0;  // calls through a proxy
  long retrieved = 0;
  long deleted = 0;
};

// Per producer, the order its elements come out of the Queue: a later one never before an earlier.
struct FifoCheck {
  int last[kClients];
  FifoCheck() {
    for (int& l : last) l = -1;
  }
  bool next(int id) {
    const int producer = id / kPerClient, seq = id % kPerClient;
    if (seq <= last[producer]) return false;
    last[producer] = seq;
    return true;
  }
};

class Client {
 public:
  Client(int index, Shared& shared, IStream* queue, IStream* heap)
      : index_(index), shared_(shared), queue_stream_(queue), heap_stream_(heap), rng_(0xC11Eu + 131u * index) {}

  std::string failure;
  ClientTotals totals;

  /// The client's work; `done` is called when it holds nothing of the other apartment any more,
  /// and the apartment is left only after `leave` is signalled.
  template <class Done>
  void run(Done done, HANDLE leave) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    work();
    done();
    WaitForSingleObject(leave, INFINITE);
    CoUninitialize();
  }

 private:
  void fail(const char* fmt, ...) {
    if (!failure.empty()) return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    failure = "client " + std::to_string(index_) + ": " + text;
  }
  bool ok(HRESULT hr, const char* call) {
    ++totals.calls;
    if (hr == S_OK) return true;
    fail("%s returned 0x%08lX", call, static_cast<unsigned long>(hr));
    return false;
  }

  // An element coming back into this apartment is the object itself, never a proxy.
  int id_of(IDispatch* p) {
    const auto base = reinterpret_cast<std::uintptr_t>(static_cast<IDispatch*>(shared_.pool));
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t size = sizeof(Tracked), count = static_cast<std::uintptr_t>(shared_.total);
    if (at < base || (at - base) % size || (at - base) / size >= count) {
      fail("an element came back as %p, not as the object that was added", static_cast<void*>(p));
      return -1;
    }
    return static_cast<int>((at - base) / sizeof(Tracked));
  }

  // The Queue's and the Heap's proxies, made and freed in turn with the other clients.
  struct Proxies {
    std::mutex& turn;
    ComPtr<_Queue> queue;
    ComPtr<_Heap> heap;
    ~Proxies() {
      const std::lock_guard<std::mutex> lock(turn);
      queue.Reset();
      heap.Reset();
    }
  };

  void work() {
    Proxies held{shared_.proxies, {}, {}};
    {
      const std::lock_guard<std::mutex> lock(shared_.proxies);
      void** q = reinterpret_cast<void**>(held.queue.GetAddressOf());
      void** h = reinterpret_cast<void**>(held.heap.GetAddressOf());
      if (!ok(CoGetInterfaceAndReleaseStream(queue_stream_, IID__Queue, q), "unmarshalling the Queue") ||
          !ok(CoGetInterfaceAndReleaseStream(heap_stream_, IID__Heap, h), "unmarshalling the Heap")) {
        return;
      }
    }
    _Queue* const queue = held.queue.Get();
    _Heap* const heap = held.heap.Get();
    std::vector<int> in_heap;  // own entries not yet deleted
    FifoCheck fifo;
    for (int j = 0; j < kPerClient && failure.empty(); ++j) {
      const int e = index_ * kPerClient + j;
      IDispatch* p = &shared_.pool[e];
      if (!ok(queue->Add(&p), "Queue.Add")) return;
      if (p != &shared_.pool[e]) return fail("Queue.Add gave back another object");
      float value = shared_.values[e];
      BSTR key = SysAllocString(shared_.keys[e]);  // [in, out]: the marshaller may replace it
      _HeapNode* none = nullptr;
      const HRESULT hr = heap->Add(&p, &value, &key, &none);
      SysFreeString(key);
      if (!ok(hr, "Heap.Add")) return;
      if (p != &shared_.pool[e] || none) return fail("Heap.Add changed its element or gave a node");
      in_heap.push_back(e);

      if (rng_() % 2) {
        IDispatch* got = nullptr;
        if (!ok(queue->Retrieve(&got), "Queue.Retrieve")) return;
        if (got) {
          const int id = id_of(got);
          got->Release();
          if (id < 0) return;
          if (shared_.retrieved[id].fetch_add(1) != 0) return fail("element %d came out of the Queue twice", id);
          if (!fifo.next(id)) return fail("element %d came out of the Queue before an earlier one", id);
          ++totals.retrieved;
        }
      }
      if (rng_() % 2) {
        const std::size_t k = rng_() % in_heap.size();
        const int d = in_heap[k];
        in_heap[k] = in_heap.back();
        in_heap.pop_back();
        if (!remove_entry(heap, d)) return;
      }
    }
  }

  // Finds the client's own entry, checks the node, deletes it, and sometimes deletes it again.
  bool remove_entry(_Heap* heap, int e) {
    {
      const std::lock_guard<std::mutex> lock(shared_.proxies);  // the node's proxy
      float value = shared_.values[e];
      BSTR key = SysAllocString(shared_.keys[e]);
      ComPtr<_HeapNode> node;
      const HRESULT hr = heap->FindInHeap(&value, &key, node.GetAddressOf());
      SysFreeString(key);
      if (!ok(hr, "Heap.FindInHeap")) return false;
      if (!node) return fail("the entry of element %d is not found", e), false;
      IDispatch* item = nullptr;
      if (!ok(node->get_Item(&item), "HeapNode.Item")) return false;
      const bool same = item == &shared_.pool[e];
      if (item) item->Release();
      if (!same) return fail("the entry of element %d holds %p", e, static_cast<void*>(item)), false;
      node.Reset();
      ++totals.calls;
    }

    VARIANT_BOOL done = VARIANT_FALSE;
    if (!ok(heap->Delete(shared_.keys[e], shared_.values[e], &done), "Heap.Delete")) return false;
    if (done != VARIANT_TRUE) return fail("the entry of element %d is not deleted", e), false;
    if (shared_.deleted[e].fetch_add(1) != 0) return fail("the entry of element %d was deleted twice", e), false;
    ++totals.deleted;
    if (rng_() % 8 == 0) {
      if (!ok(heap->Delete(shared_.keys[e], shared_.values[e], &done), "Heap.Delete")) return false;
      if (done != VARIANT_FALSE) return fail("the entry of element %d is deleted twice", e), false;
    }
    return true;
  }

  int index_;
  Shared& shared_;
  IStream* queue_stream_;
  IStream* heap_stream_;
  std::mt19937 rng_;
};

// The id of an element held through a proxy: its default property.
int id_through(IDispatch* p) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Var result;
  if (FAILED(p->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr)) ||
      V_VT(&result) != VT_I4) {
    return -1;
  }
  return V_I4(&result);
}

// This apartment takes what the clients left: the Queue's rest in order, then the Heap's entries
// from the leftmost.
void drain(_Queue* queue, _Heap* heap, Shared& shared, long* taken, long* deleted) {
  FifoCheck fifo;
  for (;;) {
    IDispatch* got = nullptr;
    ASSERT_EQ(queue->Retrieve(&got), S_OK);
    if (!got) break;
    const int id = id_through(got);
    got->Release();
    ASSERT_TRUE(id >= 0 && id < shared.total) << "an element that cannot name itself";
    EXPECT_EQ(shared.retrieved[id].fetch_add(1), 0) << "element " << id << " came out of the Queue twice";
    EXPECT_TRUE(fifo.next(id)) << "element " << id << " came out before an earlier one of its client";
    ++*taken;
  }
  LONG n = -1;
  EXPECT_EQ(queue->get_Count(&n), S_OK);
  EXPECT_EQ(n, 0);
  float least = -1;
  for (;;) {
    ComPtr<_HeapNode> node;
    ASSERT_EQ(heap->GetLeftMostElement(node.GetAddressOf()), S_OK);
    if (!node) break;
    float value = 0;
    BSTR key = nullptr;
    IDispatch* item = nullptr;
    ASSERT_EQ(node->get_Value(&value), S_OK);
    ASSERT_EQ(node->get_ItemKey(&key), S_OK);
    ASSERT_EQ(node->get_Item(&item), S_OK);
    ASSERT_NE(item, nullptr);
    const int id = id_through(item);
    item->Release();
    node.Reset();
    const bool known = id >= 0 && id < shared.total;
    const bool key_ok = known && same_key(key, shared.keys[id]);
    SysFreeString(key);
    ASSERT_TRUE(known && key_ok && value == shared.values[id]) << "a heap entry that is not the element's own";
    EXPECT_GE(value, least) << "the leftmost node is not the least";
    least = value;
    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(heap->Delete(shared.keys[id], value, &done), S_OK);
    ASSERT_EQ(done, VARIANT_TRUE);
    EXPECT_EQ(shared.deleted[id].fetch_add(1), 0) << "the entry of element " << id << " was deleted twice";
    ++*deleted;
  }
  EXPECT_EQ(heap->get_Count(&n), S_OK);
  EXPECT_EQ(n, 0);
}

TEST_F(Load, MultithreadedClientsShareOneQueueAndOneHeap) {
  Shared shared;
  shared.total = kClients * kPerClient;
  auto pool = make_pool(shared.total);
  shared.pool = pool.get();
  shared.retrieved.reset(new std::atomic<int>[shared.total]());
  shared.deleted.reset(new std::atomic<int>[shared.total]());
  std::mt19937 rng(0x5EED);
  for (int e = 0; e < shared.total; ++e) {
    const std::wstring key = L"c" + std::to_wstring(e / kPerClient) + L"-" + std::to_wstring(e % kPerClient);
    shared.keys.push_back(SysAllocString(key.c_str()));
    shared.values.push_back(static_cast<float>(rng() % 200));  // many equal values, each key once
  }

  auto queue = create<_Queue>(CLSID_Queue);
  auto heap = create<_Heap>(CLSID_Heap);
  ASSERT_TRUE(queue && heap);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    IStream *qs = nullptr, *hs = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID__Queue, queue.Get(), &qs), S_OK);
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID__Heap, heap.Get(), &hs), S_OK);
    clients.push_back(std::make_unique<Client>(i, shared, qs, hs));
  }

  // The clients call in while this apartment pumps; they stay in the multithreaded apartment
  // (so the elements' stubs stay up) until everything here has let go of its proxies.
  HANDLE all_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE leave = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> working{kClients};
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    threads.emplace_back([&, client = c.get()] {
      client->run(
          [&] {
            if (--working == 0) SetEvent(all_done);
          },
          leave);
    });
  }
  pump_until(all_done);

  long drained = 0, drained_entries = 0;
  drain(queue.Get(), heap.Get(), shared, &drained, &drained_entries);

  ClientTotals sum;
  for (auto& c : clients) {
    EXPECT_EQ(c->failure, "");
    sum.calls += c->totals.calls;
    sum.retrieved += c->totals.retrieved;
    sum.deleted += c->totals.deleted;
  }
  int missing = 0;
  for (int e = 0; e < shared.total; ++e) {
    if ((shared.retrieved[e].load() != 1 || shared.deleted[e].load() != 1) && ++missing <= 5) {
      ADD_FAILURE() << "element " << e << " came out of the Queue " << shared.retrieved[e].load()
                    << " times and out of the Heap " << shared.deleted[e].load() << " times";
    }
  }
  EXPECT_EQ(missing, 0);
  std::printf(
      "load: %d multithreaded clients, %ld calls through proxies; %d elements each added to the "
      "Queue and the Heap; %ld + %ld retrieved and %ld + %ld deleted by the clients + this apartment\n",
      kClients, sum.calls, shared.total, sum.retrieved, drained, sum.deleted, drained_entries);

  queue.Reset();  // the Queue's far end still refers to the last element taken
  heap.Reset();
  for (int e = 0, wrong = 0; e < shared.total; ++e) {
    if (pool[e].refs() != 1 && ++wrong <= 5) {
      ADD_FAILURE() << "with every proxy released, element " << e << " has " << pool[e].refs() << " counts";
    }
  }
  SetEvent(leave);
  for (auto& t : threads) t.join();
  CloseHandle(all_done);
  CloseHandle(leave);
  for (BSTR k : shared.keys) SysFreeString(k);
  EXPECT_EQ(frame::live_objects(), 0);
  EXPECT_EQ(can_unload_now(), S_OK);
  end_pool(pool.get(), shared.total);
}

}  // namespace
}  // namespace test

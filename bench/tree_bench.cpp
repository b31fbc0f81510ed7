// Heap and Heap2 figures: a random drain through the vtable against the same algorithm on a plain
// struct and against std::multimap, FindInHeap per call, memory per node, and how teardown time
// grows with the number of nodes.
//
// Every tree holds random values from one fixed seed, with 8-character keys, all entries holding
// the same counted element. A drain takes the leftmost node, reads its value and key, and deletes
// that entry, until the tree is empty. Through the vtable the key comes out as a copy the client
// frees (ItemKey); the baselines read their own key in place, so that copy is part of what the
// library's figure costs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "bench/reference_tree.h"
#include "Tarvenix.h"

namespace bench {
namespace {

constexpr int kDrainEntries = 100'000;
constexpr int kLargeEntries = 1'000'000;
constexpr unsigned kSeed = 20250611;
constexpr int kDrainReps = 7;
constexpr int kFindReps = 5;
constexpr int kSmallTeardownReps = 5;
constexpr int kLargeTeardownReps = 3;

struct HeapKind {
  using Tree = _Heap;
  using Node = _HeapNode;
  static constexpr const char* name = "Heap";
  static const CLSID& clsid() { return CLSID_Heap; }
};

struct Heap2Kind {
  using Tree = _Heap2;
  using Node = _HeapNode2;
  static constexpr const char* name = "Heap2";
  static const CLSID& clsid() { return CLSID_Heap2; }
};

// Values and keys of the entries, made once per figure outside every timing: value i from the
// seeded generator, key i "k" and seven digits.
class Entries {
 public:
  explicit Entries(int n) : values_(n), keys_(n) {
    std::mt19937 random(kSeed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int i = 0; i < n; ++i) {
      values_[i] = uniform(random);
      wchar_t text[16];
      std::swprintf(text, 16, L"k%07d", i);
      keys_[i] = SysAllocStringLen(text, 8);
      require(keys_[i] != nullptr, "out of memory for the keys");
    }
  }
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  ~Entries() {
    for (BSTR k : keys_) SysFreeString(k);
  }

  int size() const { return static_cast<int>(values_.size()); }
  float value(int i) const { return values_[i]; }
  BSTR key(int i) const { return keys_[i]; }

 private:
  std::vector<float> values_;
  std::vector<BSTR> keys_;
};

template <class K>
ComPtr<typename K::Tree> make_tree() {
  return create<typename K::Tree>(K::clsid(), K::name);
}

template <class K>
HRESULT add_all(typename K::Tree* tree, IDispatch* element, const Entries& e, int n) {
  HRESULT failed = S_OK;
  for (int i = 0; i < n; ++i) {
    IDispatch* item = element;
    float value = e.value(i);
    BSTR key = e.key(i);
    typename K::Node* result = nullptr;
    failed |= tree->Add(&item, &value, &key, &result);
    if (result) result->Release();
  }
  return failed;
}

// Takes the leftmost entry and deletes it by its key and value until the tree is empty. `*taken`
// counts the entries deleted; `*ordered` says whether they came out in ascending order.
template <class K>
HRESULT drain(typename K::Tree* tree, int* taken, bool* ordered) {
  HRESULT failed = S_OK;
  int n = 0;
  bool ascending = true;
  float last = -INFINITY;
  for (;;) {
    typename K::Node* node = nullptr;
    failed |= tree->GetLeftMostElement(&node);
    if (!node) break;
    float value = 0;
    BSTR key = nullptr;
    VARIANT_BOOL deleted = VARIANT_FALSE;
    failed |= node->get_Value(&value);
    failed |= node->get_ItemKey(&key);
    failed |= tree->Delete(key, value, &deleted);
    SysFreeString(key);
    node->Release();
    if (deleted != VARIANT_TRUE) {
      failed |= E_FAIL;
      break;
    }
    ascending &= !(value < last);
    last = value;
    ++n;
  }
  *taken = n;
  *ordered = ascending;
  return failed;
}

void reference_add_all(ReferenceTree& tree, IDispatch* element, const Entries& e, int n) {
  bool ok = true;
  for (int i = 0; i < n; ++i) ok &= tree.add(element, e.value(i), e.key(i));
  require(ok, "plain-struct tree: out of memory");
}

void reference_drain(ReferenceTree& tree, int* taken, bool* ordered) {
  int n = 0;
  bool ascending = true, ok = true;
  float last = -INFINITY;
  while (ReferenceNode* node = tree.leftmost()) {
    const float value = node->value;
    if (!tree.remove(node->key, value)) {
      ok = false;
      break;
    }
    ascending &= !(value < last);
    last = value;
    ++n;
  }
  *taken = ok ? n : -1;
  *ordered = ascending;
}

// A run split into its two phases.
struct Phases {
  double add = 0, drain = 0;
  double total() const { return add + drain; }
};

// Runs every subject once to warm up, then `reps` rounds of one run each, in turn, so that a
// change in the machine's load falls on all of them alike. Per subject, the phases of its fastest
// whole run.
std::vector<Phases> best_in_turn(int reps, const std::vector<std::function<Phases()>>& subjects) {
  std::vector<Phases> best(subjects.size(), Phases{1e300, 0});
  for (int r = 0; r <= reps; ++r) {
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      const Phases p = subjects[i]();
      if (r > 0 && p.total() < best[i].total()) best[i] = p;
    }
  }
  return best;
}

template <class K>
Phases library_drain(IDispatch* element, const Entries& e) {
  const int n = e.size();
  ComPtr<typename K::Tree> tree = make_tree<K>();
  const double start = now();
  const HRESULT added = add_all<K>(tree.Get(), element, e, n);
  const double middle = now();
  int taken = 0;
  bool ordered = false;
  const HRESULT drained = drain<K>(tree.Get(), &taken, &ordered);
  const double end = now();
  check(added, "a timed Add");
  check(drained, "a timed GetLeftMostElement, ItemKey, Value or Delete");
  require(taken == n, "the drain did not take every entry");
  require(ordered, "the drain did not take the entries in ascending order");
  return Phases{middle - start, end - middle};
}

Phases reference_drain_run(IDispatch* element, const Entries& e) {
  const int n = e.size();
  ReferenceTree tree;
  const double start = now();
  reference_add_all(tree, element, e, n);
  const double middle = now();
  int taken = 0;
  bool ordered = false;
  reference_drain(tree, &taken, &ordered);
  const double end = now();
  require(taken == n && ordered, "plain-struct tree: the drain went wrong");
  return Phases{middle - start, end - middle};
}

Phases multimap_drain_run(IDispatch* element, const Entries& e) {
  struct Entry {
    IDispatch* item;
    BSTR key;
  };
  const int n = e.size();
  std::multimap<float, Entry> m;
  const double start = now();
  for (int i = 0; i < n; ++i) {
    const BSTR k = e.key(i);
    element->AddRef();
    m.emplace(e.value(i), Entry{element, SysAllocStringLen(k, SysStringLen(k))});
  }
  const double middle = now();
  int taken = 0;
  while (!m.empty()) {
    auto first = m.begin();
    first->second.item->Release();
    SysFreeString(first->second.key);
    m.erase(first);
    ++taken;
  }
  const double end = now();
  require(taken == n, "std::multimap: the drain went wrong");
  return Phases{middle - start, end - middle};
}

std::string per_entry(double seconds, int n) { return duration(seconds / n); }

void drain_rows(const char* who, const Phases& measured, const char* against, const Phases& baseline, int n,
                const char* target, bool phases) {
  row(format("%s vtable: 1e5 random Add, then GetLeftMostElement + Delete to empty, per entry (vs %s)", who,
             against),
      per_entry(measured.total(), n), per_entry(baseline.total(), n), measured.total() / baseline.total(), target);
  if (!phases) return;
  row(format("  %s Add phase alone (vs %s)", who, against), per_entry(measured.add, n),
      per_entry(baseline.add, n), measured.add / baseline.add, "report");
  row(format("  %s drain phase alone: GetLeftMostElement + Value + ItemKey + Delete (vs %s)", who, against),
      per_entry(measured.drain, n), per_entry(baseline.drain, n), measured.drain / baseline.drain, "report");
}

// Seconds to release a tree of `n` entries built by Add (the build is not counted).
template <class K>
double library_teardown(IDispatch* element, const Entries& e, int n, int reps) {
  return best_of(reps, [&] {
    ComPtr<typename K::Tree> tree = make_tree<K>();
    check(add_all<K>(tree.Get(), element, e, n), "Add");
    LONG count = 0;
    check(tree->get_Count(&count), "Count");
    require(count == n, "Count after the adds");
    const double start = now();
    tree.Reset();  // the final release
    const double t = now() - start;
    require(counted_refs(element) == 1, "the teardown did not release every entry's element");
    return t;
  });
}

double reference_teardown(IDispatch* element, const Entries& e, int n, int reps) {
  return best_of(reps, [&] {
    ReferenceTree tree;
    reference_add_all(tree, element, e, n);
    const double start = now();
    tree.destroy();
    const double t = now() - start;
    require(counted_refs(element) == 1, "plain-struct tree: the teardown did not release every element");
    return t;
  });
}

template <class K>
void teardown_rows(bool against_reference) {
  IDispatch* element = make_counted_element();
  const Entries e(kLargeEntries);
  const double small = library_teardown<K>(element, e, kDrainEntries, kSmallTeardownReps);
  const double large = library_teardown<K>(element, e, kLargeEntries, kLargeTeardownReps);
  row(format("%s teardown: final Release of a random tree, 1e6 vs 1e5 nodes (time ratio)", K::name),
      duration(large), duration(small), large / small, "8x .. 12x");
  if (against_reference) {
    // The same growth on the plain struct: what the machine's caches make of a walk over nodes
    // that lie in memory in insertion order, not in tree order.
    const double plain_small = reference_teardown(element, e, kDrainEntries, kSmallTeardownReps);
    const double plain_large = reference_teardown(element, e, kLargeEntries, kLargeTeardownReps);
    row(format("  %s teardown per node at 1e6 (vs plain-struct tree)", K::name), duration(large / kLargeEntries),
        duration(plain_large / kLargeEntries), large / plain_large, "report");
    row("  plain-struct tree teardown, 1e6 vs 1e5 nodes (time ratio)", duration(plain_large),
        duration(plain_small), plain_large / plain_small, "report");
  }
  require(counted_refs(element) == 1, "teardown: the element's count did not come back to 1");
  element->Release();
}

}  // namespace

void heap_drain() {
  IDispatch* element = make_counted_element();
  const Entries e(kDrainEntries);
  const std::vector<Phases> best = best_in_turn(kDrainReps, {
      [&] { return library_drain<HeapKind>(element, e); },
      [&] { return reference_drain_run(element, e); },
      [&] { return multimap_drain_run(element, e); },
  });
  const Phases &heap = best[0], &plain = best[1], &multimap = best[2];
  require(counted_refs(element) == 1, "drain: the element's count did not come back to 1");
  element->Release();
  drain_rows("Heap", heap, "plain-struct tree", plain, kDrainEntries, "<= 1.5x", true);
  drain_rows("Heap", heap, "std::multimap insert + erase(begin)", multimap, kDrainEntries, "<= 1.0x", true);
}

void heap_find() {
  IDispatch* element = make_counted_element();
  const Entries e(kDrainEntries);
  const int n = e.size();
  ComPtr<_Heap> heap = make_tree<HeapKind>();
  check(add_all<HeapKind>(heap.Get(), element, e, n), "Heap.Add");
  ReferenceTree plain;
  reference_add_all(plain, element, e, n);

  // Every entry once, in a shuffled order; a miss asks for the next float above an entry's value
  // with that entry's key, which no entry holds, down a path as deep as the hit's.
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(kSeed + 1));
  std::vector<float> missing(n);
  for (int i = 0; i < n; ++i) missing[i] = std::nextafter(e.value(i), 2.0f);

  auto library = [&](bool hit) {
    return best_of(kFindReps, [&] {
      HRESULT failed = S_OK;
      int found = 0;
      const double start = now();
      for (int i : order) {
        float value = hit ? e.value(i) : missing[i];
        BSTR key = e.key(i);
        _HeapNode* node = nullptr;
        failed |= heap->FindInHeap(&value, &key, &node);
        if (node) {
          ++found;
          node->Release();
        }
      }
      const double t = now() - start;
      check(failed, "a timed FindInHeap");
      require(found == (hit ? n : 0), "FindInHeap found the wrong entries");
      return t;
    });
  };
  auto reference = [&](bool hit) {
    return best_of(kFindReps, [&] {
      int found = 0;
      const double start = now();
      for (int i : order) found += plain.find(hit ? e.value(i) : missing[i], e.key(i)) ? 1 : 0;
      const double t = now() - start;
      require(found == (hit ? n : 0), "plain-struct tree: find found the wrong entries");
      return t;
    });
  };
  const double hit = library(true), hit_plain = reference(true);
  const double miss = library(false), miss_plain = reference(false);

  heap.Reset();
  plain.destroy();
  require(counted_refs(element) == 1, "find: the element's count did not come back to 1");
  element->Release();
  row("Heap vtable: FindInHeap hit on the 1e5-node tree, per call (vs plain-struct walk)", duration(hit / n),
      duration(hit_plain / n), hit / hit_plain, "report");
  row("Heap vtable: FindInHeap miss on the 1e5-node tree, per call (vs plain-struct walk)", duration(miss / n),
      duration(miss_plain / n), miss / miss_plain, "report");
}

void heap_memory() {
  IDispatch* element = make_counted_element();
  const Entries e(kLargeEntries);  // the client's keys, made before any reading
  const int n = e.size();
  {
    // One entry first: whatever the run-time sets up once is not counted against the nodes.
    ComPtr<_Heap> warm = make_tree<HeapKind>();
    check(add_all<HeapKind>(warm.Get(), element, e, 1), "Heap.Add");
  }

  // What a copy of an 8-character key costs in this heap, measured on its own. Every copy stays
  // alive until the end, so that no later reading reuses another's memory.
  std::vector<BSTR> copies(n);
  const std::size_t before_keys = private_bytes();
  for (int i = 0; i < n; ++i) copies[i] = SysAllocStringLen(e.key(i), 8);
  const std::size_t after_keys = private_bytes();
  const double key = static_cast<double>(after_keys - before_keys) / n;

  const std::size_t before_plain = private_bytes();
  ReferenceTree plain;
  reference_add_all(plain, element, e, n);
  const std::size_t after_plain = private_bytes();

  const std::size_t before_heap = private_bytes();
  ComPtr<_Heap> heap = make_tree<HeapKind>();
  check(add_all<HeapKind>(heap.Get(), element, e, n), "Heap.Add");
  const std::size_t after_heap = private_bytes();

  const std::size_t before_heap2 = private_bytes();
  ComPtr<_Heap2> heap2 = make_tree<Heap2Kind>();
  check(add_all<Heap2Kind>(heap2.Get(), element, e, n), "Heap2.Add");
  const std::size_t after_heap2 = private_bytes();

  heap.Reset();
  heap2.Reset();
  plain.destroy();
  for (BSTR c : copies) SysFreeString(c);
  require(counted_refs(element) == 1, "memory: the element's count did not come back to 1");
  element->Release();

  const double plain_node = static_cast<double>(after_plain - before_plain) / n - key;
  const double heap_node = static_cast<double>(after_heap - before_heap) / n - key;
  const double heap2_node = static_cast<double>(after_heap2 - before_heap2) / n - key;
  row(format("Heap memory per node at 1e6 entries, private bytes less the key (key: %.1f B measured, "
             "22 B requested; vs plain-struct node)",
             key),
      format("%.1f B + key", heap_node), format("%.1f B + key", plain_node), heap_node / plain_node,
      "<= 48 B + key");
  row("  Heap2 memory per node at 1e6 entries, less the key (vs plain-struct node)",
      format("%.1f B + key", heap2_node), format("%.1f B + key", plain_node), heap2_node / plain_node, "report");
}

void heap_teardown() { teardown_rows<HeapKind>(true); }

void heap2_drain() {
  IDispatch* element = make_counted_element();
  const Entries e(kDrainEntries);
  const std::vector<Phases> best = best_in_turn(kDrainReps, {
      [&] { return library_drain<Heap2Kind>(element, e); },
      [&] { return library_drain<HeapKind>(element, e); },
      [&] { return reference_drain_run(element, e); },
  });
  const Phases &heap2 = best[0], &heap = best[1], &plain = best[2];
  require(counted_refs(element) == 1, "drain: the element's count did not come back to 1");
  element->Release();
  drain_rows("Heap2", heap2, "plain-struct tree", plain, kDrainEntries, "<= 1.5x", true);
  drain_rows("Heap2", heap2, "Heap, same run", heap, kDrainEntries, "report", false);
}

void heap2_teardown() { teardown_rows<Heap2Kind>(false); }

}  // namespace bench

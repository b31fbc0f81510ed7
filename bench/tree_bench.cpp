// Heap and Heap2 figures: a random drain through the vtable against the same algorithm on a plain
// struct and against std::multimap doing the same work, FindInHeap per call, memory per entry, and
// how teardown time grows with the number of nodes, on random trees and on chains.
//
// The baselines allocate as the library does: one allocation per node and one per key, the key a
// length-prefixed block of UTF-16 of the same length.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "bench/reference_tree.h"
#include "bench/tree_work.h"
#include "Tarvenix.h"

namespace bench {
namespace {

constexpr int kDrainEntries = 100'000;
constexpr int kLargeEntries = 1'000'000;
constexpr int kDrainRounds = 7;

// A run split into its two phases.
struct Phases {
  double add = 0, drain = 0;
  double total() const { return add + drain; }
};

struct PhaseSpreads {
  Spread add, drain, total;
};

PhaseSpreads spreads_of(const std::vector<Phases>& samples, double per) {
  std::vector<double> add, drain, total;
  for (const Phases& p : samples) {
    add.push_back(p.add * per);
    drain.push_back(p.drain * per);
    total.push_back(p.total() * per);
  }
  return {spread(add), spread(drain), spread(total)};
}

template <class K>
Phases library_drain(IDispatch* element, const Entries& e) {
  Phases p;
  fill_and_drain<K>(element, e, &p.add, &p.drain);
  return p;
}

void reference_add_all(ReferenceTree& tree, IDispatch* element, const Entries& e, int n) {
  bool ok = true;
  for (int i = 0; i < n; ++i) ok &= tree.add(element, e.value(i), e.key(i));
  require(ok, "plain-struct tree: out of memory");
}

Phases reference_drain_run(IDispatch* element, const Entries& e) {
  const int n = e.size();
  ReferenceTree tree;
  const double start = now();
  reference_add_all(tree, element, e, n);
  const double middle = now();
  int taken = 0;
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
    ++taken;
  }
  const double end = now();
  require(ok && taken == n && ascending, "plain-struct tree: the drain went wrong");
  return Phases{middle - start, end - middle};
}

// The drain's work on a std::multimap by value: the first entry read, then found again by its
// value and key (equal_range on the value, then the key among the equal ones) and erased.
Phases multimap_drain_run(IDispatch* element, const Entries& e) {
  struct Entry {
    IDispatch* item;
    OLECHAR* key;
  };
  const int n = e.size();
  std::multimap<float, Entry> m;
  const double start = now();
  for (int i = 0; i < n; ++i) {
    element->AddRef();
    m.emplace(e.value(i), Entry{element, copy_key(KeyStore::block, e.key(i))});
  }
  const double middle = now();
  int taken = 0;
  bool ok = true;
  while (!m.empty()) {
    const auto first = m.begin();
    const float value = first->first;
    const OLECHAR* key = first->second.key;
    const UINT bytes = SysStringByteLen(const_cast<BSTR>(key));
    auto range = m.equal_range(value);
    auto at = range.first;
    while (at != range.second && !(SysStringByteLen(at->second.key) == bytes &&
                                   std::equal(key, key + bytes / sizeof(OLECHAR), at->second.key))) {
      ++at;
    }
    if (at == range.second) {
      ok = false;
      break;
    }
    at->second.item->Release();
    free_key(KeyStore::block, at->second.key);
    m.erase(at);
    ++taken;
  }
  const double end = now();
  require(ok && taken == n, "std::multimap: the drain went wrong");
  return Phases{middle - start, end - middle};
}

void drain_rows(const char* who, const PhaseSpreads& measured, const char* against, const PhaseSpreads& baseline,
                const char* target, bool phases) {
  row(format("%s vtable: 1e5 random Add, then GetLeftMostElement + Delete to empty, per entry (vs %s)", who, against),
      measured.total, baseline.total, duration, target);
  if (!phases) return;
  row(format("  %s Add phase alone (vs %s)", who, against), measured.add, baseline.add, duration, "report");
  row(format("  %s drain phase alone: GetLeftMostElement + Value + ItemKey + Delete (vs %s)", who, against),
      measured.drain, baseline.drain, duration, "report");
}

// Seconds of the final release of a tree of `n` random entries built by Add (the build is not
// counted).
template <class K>
double library_teardown(IDispatch* element, const Entries& e, int n) {
  ComPtr<typename K::Tree> tree = make_tree<K>();
  check(add_all<K>(tree.Get(), element, e, n), "Add");
  LONG count = 0;
  check(tree->get_Count(&count), "Count");
  require(count == n, "Count after the adds");
  const double start = now();
  tree.Reset();
  const double t = now() - start;
  require(counted_refs(element) == 1, "the teardown did not release every entry's element");
  return t;
}

double reference_teardown(IDispatch* element, const Entries& e, int n) {
  ReferenceTree tree;
  reference_add_all(tree, element, e, n);
  const double start = now();
  tree.destroy();
  const double t = now() - start;
  require(counted_refs(element) == 1, "plain-struct tree: the teardown did not release every element");
  return t;
}

template <class K>
void random_teardown_rows(bool against_reference) {
  IDispatch* element = make_counted_element();
  const Entries e(kLargeEntries);
  std::vector<std::function<double()>> subjects = {
      [&] { return library_teardown<K>(element, e, kDrainEntries); },
      [&] { return library_teardown<K>(element, e, kLargeEntries); },
  };
  if (against_reference) {
    subjects.push_back([&] { return reference_teardown(element, e, kDrainEntries); });
    subjects.push_back([&] { return reference_teardown(element, e, kLargeEntries); });
  }
  const std::vector<Spread> t = spreads_in_turn(kRounds, false, subjects);
  row(format("%s teardown: final Release of a random tree, 1e6 vs 1e5 nodes (time ratio)", K::name), t[1], t[0],
      duration, "report");
  if (against_reference) {
    // The same growth on the plain struct: what the machine's caches make of a walk over nodes
    // that lie in memory in insertion order, not in tree order.
    row(format("  %s teardown per node at 1e6 (vs plain-struct tree)", K::name), scaled(t[1], 1.0 / kLargeEntries),
        scaled(t[3], 1.0 / kLargeEntries), duration, "report");
    row("  plain-struct tree teardown, 1e6 vs 1e5 nodes (time ratio)", t[3], t[2], duration, "report");
  }
  require(counted_refs(element) == 1, "teardown: the element's count did not come back to 1");
  element->Release();
}

// A chain of n entries with ascending values: the shape Add gives sorted input, every node the
// right child of the one before, as deep as Count. Add walks from the top, so growing it by Add
// takes time quadratic in its length; the same chain is linked here from the library's own nodes
// (made by its class object, given their value, key and item, linked as Add links them), then
// hung below the tree with the count set. The build is not counted; the final release is.
template <class K>
double chain_teardown(IClassFactory* nodes, IDispatch* element, const Entries& e, int n) {
  ComPtr<typename K::Tree> tree = make_tree<K>();
  ComPtr<typename K::Node> first, last;
  HRESULT failed = S_OK;
  for (int i = 0; i < n; ++i) {
    ComPtr<typename K::Node> node;
    check(nodes->CreateInstance(nullptr, __uuidof(typename K::Node), reinterpret_cast<void**>(node.GetAddressOf())),
          "creating a node");
    failed |= node->put_Value(e.value(i));
    failed |= node->put_ItemKey(e.key(i));
    failed |= node->putref_Item(element);
    if (last) {
      failed |= last->putref_RightChild(node.Get());
      if constexpr (K::has_parent) failed |= node->putref_ParentNode(last.Get());
    } else {
      first = node;
    }
    last = node;
  }
  check(failed, "linking the chain");
  last.Reset();
  check(tree->putref_TopNode(first.Get()), "TopNode");
  check(tree->put_Count(n), "Count");

  // The shape checked: n nodes, each the right child of the one before, no left child.
  ComPtr<typename K::Node> at = first;
  int length = 0;
  while (at) {
    ++length;
    ComPtr<typename K::Node> left, right;
    check(at->get_LeftChild(left.GetAddressOf()), "LeftChild");
    check(at->get_RightChild(right.GetAddressOf()), "RightChild");
    require(!left, "the chain has a left child");
    at = right;
  }
  require(length == n, "the chain is not as long as its entries");
  first.Reset();

  const double start = now();
  tree.Reset();
  const double t = now() - start;
  require(counted_refs(element) == 1, "the chain's teardown did not release every entry's element");
  return t;
}

template <class K>
void chain_teardown_rows() {
  IDispatch* element = make_counted_element();
  const Entries e(kLargeEntries, true);
  ComPtr<IClassFactory> nodes;
  check(CoGetClassObject(K::node_clsid(), CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                         reinterpret_cast<void**>(nodes.GetAddressOf())),
        "the node's class object");
  const std::vector<Spread> t =
      spreads_in_turn(kRounds, false,
                      {
                          [&] { return chain_teardown<K>(nodes.Get(), element, e, kDrainEntries); },
                          [&] { return chain_teardown<K>(nodes.Get(), element, e, kLargeEntries); },
                      });
  row(format("%s teardown: final Release of a chain from sorted values, 1e6 vs 1e5 links (time ratio)", K::name), t[1],
      t[0], duration, "8x .. 12x");
  require(counted_refs(element) == 1, "chain teardown: the element's count did not come back to 1");
  element->Release();
}

// Per entry: the tree, the plain-struct tree, and the plain node's key blocks alone. With a target,
// it is 48 B per node beside the key block measured here.
template <class K>
void memory_rows(bool with_target) {
  IDispatch* element = make_counted_element();
  const Entries e(kLargeEntries);  // the client's keys, made before any reading
  const int n = e.size();
  {
    // One entry first: whatever the run-time sets up once is not counted against the entries.
    ComPtr<typename K::Tree> warm = make_tree<K>();
    check(add_all<K>(warm.Get(), element, e, 1), "Add");
  }

  // Every round's structures stay alive until the end, so that no reading reuses the memory of an
  // earlier one and each is what its million entries hold.
  std::vector<ComPtr<typename K::Tree>> trees;
  std::vector<std::unique_ptr<ReferenceTree>> plains;
  std::vector<std::vector<OLECHAR*>> keys;
  keys.reserve(kRounds);
  auto per_entry = [n](std::size_t before, std::size_t after) { return static_cast<double>(after - before) / n; };
  const std::vector<Spread> m = spreads_in_turn(kRounds, false,
                                                {
                                                    [&] {
                                                      trees.push_back(make_tree<K>());
                                                      const std::size_t before = private_bytes();
                                                      check(add_all<K>(trees.back().Get(), element, e, n), "Add");
                                                      return per_entry(before, private_bytes());
                                                    },
                                                    [&] {
                                                      plains.push_back(std::make_unique<ReferenceTree>());
                                                      const std::size_t before = private_bytes();
                                                      reference_add_all(*plains.back(), element, e, n);
                                                      return per_entry(before, private_bytes());
                                                    },
                                                    [&] {
                                                      keys.emplace_back(n);
                                                      const std::size_t before = private_bytes();
                                                      for (int i = 0; i < n; ++i)
                                                        keys.back()[i] = copy_key(KeyStore::block, e.key(i));
                                                      return per_entry(before, private_bytes());
                                                    },
                                                });

  trees.clear();
  plains.clear();
  for (auto& round : keys) {
    for (OLECHAR* k : round) free_key(KeyStore::block, k);
  }
  require(counted_refs(element) == 1, "memory: the element's count did not come back to 1");
  element->Release();

  row(format("%s%s memory per entry at 1e6, 8-character keys, private bytes, all included (vs plain-struct "
             "node + its key block; the key block alone: %s)",
             with_target ? "" : "  ", K::name, shown(m[2], bytes).c_str()),
      m[0], m[1], bytes, with_target ? format("<= %.0f B (48 B + key block)", 48 + m[2].median) : "report");
}

}  // namespace

void heap_drain() {
  IDispatch* element = make_counted_element();
  const Entries e(kDrainEntries);
  const auto samples = in_turn<Phases>(kDrainRounds, true,
                                       {
                                           [&] { return library_drain<HeapKind>(element, e); },
                                           [&] { return reference_drain_run(element, e); },
                                           [&] { return multimap_drain_run(element, e); },
                                       });
  require(counted_refs(element) == 1, "drain: the element's count did not come back to 1");
  element->Release();
  const double per = 1.0 / kDrainEntries;
  const PhaseSpreads heap = spreads_of(samples[0], per), plain = spreads_of(samples[1], per),
                     multimap = spreads_of(samples[2], per);
  drain_rows("Heap", heap, "plain-struct tree", plain, "<= 1.5x", true);
  drain_rows("Heap", heap, "std::multimap: equal_range on the value, then the key, erase", multimap, "<= 1.0x", true);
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
    return t / n;
  };
  auto reference = [&](bool hit) {
    int found = 0;
    const double start = now();
    for (int i : order) found += plain.find(hit ? e.value(i) : missing[i], e.key(i)) ? 1 : 0;
    const double t = now() - start;
    require(found == (hit ? n : 0), "plain-struct tree: find found the wrong entries");
    return t / n;
  };
  const std::vector<Spread> t = spreads_in_turn(kRounds, true,
                                                {
                                                    [&] { return library(true); },
                                                    [&] { return reference(true); },
                                                    [&] { return library(false); },
                                                    [&] { return reference(false); },
                                                });

  heap.Reset();
  plain.destroy();
  require(counted_refs(element) == 1, "find: the element's count did not come back to 1");
  element->Release();
  row("Heap vtable: FindInHeap hit on the 1e5-node tree, per call (vs plain-struct walk)", t[0], t[1], duration,
      "report");
  row("Heap vtable: FindInHeap miss on the 1e5-node tree, per call (vs plain-struct walk)", t[2], t[3], duration,
      "report");
}

void heap_memory() { memory_rows<HeapKind>(true); }
void heap2_memory() { memory_rows<Heap2Kind>(false); }

void heap_teardown() { random_teardown_rows<HeapKind>(true); }
void heap2_teardown() { random_teardown_rows<Heap2Kind>(false); }
void heap_chain_teardown() { chain_teardown_rows<HeapKind>(); }
void heap2_chain_teardown() { chain_teardown_rows<Heap2Kind>(); }

void heap2_drain() {
  IDispatch* element = make_counted_element();
  const Entries e(kDrainEntries);
  const auto samples = in_turn<Phases>(kDrainRounds, true,
                                       {
                                           [&] { return library_drain<Heap2Kind>(element, e); },
                                           [&] { return library_drain<HeapKind>(element, e); },
                                           [&] { return reference_drain_run(element, e); },
                                       });
  require(counted_refs(element) == 1, "drain: the element's count did not come back to 1");
  element->Release();
  const double per = 1.0 / kDrainEntries;
  const PhaseSpreads heap2 = spreads_of(samples[0], per), heap = spreads_of(samples[1], per),
                     plain = spreads_of(samples[2], per);
  drain_rows("Heap2", heap2, "plain-struct tree", plain, "<= 1.5x", true);
  drain_rows("Heap2", heap2, "Heap, same run", heap, "report", false);
}

}  // namespace bench

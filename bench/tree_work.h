// The trees' shared work through the vtable: the entries every tree figure uses, the two tree
// kinds, filling a tree and draining it.
//
// Every tree holds random values from one fixed seed, with 8-character keys, all entries holding
// the same counted element. A drain takes the leftmost node, reads its value and key, and deletes
// that entry by both, until the tree is empty. Through the vtable the key comes out as a copy the
// client frees (ItemKey); the baselines read their own key in place, so that copy counts in what
// the library's figure costs.
#pragma once

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/harness.h"
#include "Tarvenix.h"

namespace bench {

constexpr unsigned kSeed = 20250611;

struct HeapKind {
  using Tree = _Heap;
  using Node = _HeapNode;
  static constexpr const char* name = "Heap";
  static constexpr bool has_parent = true;  // a node links back to its parent
  static const CLSID& clsid() { return CLSID_Heap; }
  static const CLSID& node_clsid() { return CLSID_HeapNode; }
};

struct Heap2Kind {
  using Tree = _Heap2;
  using Node = _HeapNode2;
  static constexpr const char* name = "Heap2";
  static constexpr bool has_parent = false;
  static const CLSID& clsid() { return CLSID_Heap2; }
  static const CLSID& node_clsid() { return CLSID_HeapNode2; }
};

// Values and keys of the entries, made once per figure outside every timing: value i from the
// seeded generator (or i itself, for a sorted run), key i "k" and seven digits.
class Entries {
 public:
  explicit Entries(int n, bool sorted = false) : values_(n), keys_(n) {
    std::mt19937 random(kSeed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int i = 0; i < n; ++i) {
      values_[i] = sorted ? static_cast<float>(i) : uniform(random);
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
HRESULT add_entry(typename K::Tree* tree, IDispatch* element, const Entries& e, int i) {
  IDispatch* item = element;
  float value = e.value(i);
  BSTR key = e.key(i);
  typename K::Node* result = nullptr;
  const HRESULT hr = tree->Add(&item, &value, &key, &result);
  if (result) result->Release();
  return hr;
}

template <class K>
HRESULT add_all(typename K::Tree* tree, IDispatch* element, const Entries& e, int n) {
  HRESULT failed = S_OK;
  for (int i = 0; i < n; ++i) failed |= add_entry<K>(tree, element, e, i);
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

/// Fills a new tree with every entry of `e`, drains it, checks the drain and lets the tree go; the
/// seconds of the fill and of the drain.
template <class K>
void fill_and_drain(IDispatch* element, const Entries& e, double* fill, double* emptied) {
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
  *fill = middle - start;
  *emptied = end - middle;
}

}  // namespace bench

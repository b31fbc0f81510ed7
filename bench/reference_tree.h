// The tree figures' baseline: the Heap's algorithm on a plain struct, with no COM in between.
//
// Same shape and the same steps as the library's Heap: insertion walks from the top (right only
// when the new value is greater, so ties and NaN go left), the leftmost walk, the search that
// matches an equal value and the same key, deletion with its four cases (no child, one child, two
// children with the promoted side alternating and the promoted child's inner subtree hung again
// where the insertion walk puts it), and the teardown that walks down to a leaf, unlinks it from
// its parent and climbs, as long as the count says. A node holds a counted reference to its item
// and its own copy of the key, as a library node does: one allocation for the node and one for the
// key, a length-prefixed block of UTF-16 of the key's length (the layout of a BSTR), either from
// the C++ heap or from oleaut32's string allocator.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace bench {

/// Where a node's key block comes from.
enum class KeyStore {
  block,  // operator new: a 4-byte length, the code units, a terminating NUL
  bstr,   // SysAllocStringByteLen: the same layout through oleaut32
};

/// A key block of `store` holding the bytes of `key` (a BSTR, null for the empty key); null when
/// out of memory. The returned pointer is to the text, the length just before it, as in a BSTR.
OLECHAR* copy_key(KeyStore store, BSTR key);
void free_key(KeyStore store, OLECHAR* key);

struct ReferenceNode {
  float value;
  ReferenceNode* left;
  ReferenceNode* right;
  ReferenceNode* parent;
  IDispatch* item;  // counted
  OLECHAR* key;     // owned, from copy_key
};

class ReferenceTree {
 public:
  explicit ReferenceTree(KeyStore store = KeyStore::block) : store_(store) {}
  ReferenceTree(const ReferenceTree&) = delete;
  ReferenceTree& operator=(const ReferenceTree&) = delete;
  ~ReferenceTree() { destroy(); }

  /// A new leaf holding `item` (a count is taken), `value` and a copy of `key`. False when out of
  /// memory.
  bool add(IDispatch* item, float value, BSTR key);
  /// The first node met from the top with an equal value and the same key, or null.
  ReferenceNode* find(float value, const OLECHAR* key) const;
  /// The end of the left edge (null for an empty tree).
  ReferenceNode* leftmost() const;
  /// Deletes the entry find() names; false when there is none.
  bool remove(const OLECHAR* key, float value);
  /// Frees every node, leaves first.
  void destroy();

  long count() const { return count_; }
  ReferenceNode* top() const { return top_; }

 private:
  ReferenceNode* find_free_space(float value, bool* right) const;
  void relink(ReferenceNode* node);
  void free_node(ReferenceNode* node);

  KeyStore store_;
  ReferenceNode* top_ = nullptr;
  long count_ = 0;
  bool promote_right_ = false;
};

}  // namespace bench

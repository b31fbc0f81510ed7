/*
 * Keeps an unbalanced binary search tree with parent links, ordered by value alone; keys only tell
 * equal values apart. Adding a node and rehanging a subtree share find_free_space, so both obey
 * the same tie rule that find relies on. Removal runs find, relink and free_node in that order,
 * because relink still reads the node's links. The teardown depends on count_ matching the nodes
 * linked in.
 */
#include "bench/reference_tree.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace bench {
namespace {

bool greater(float a, float b) { return a > b; }
// A NaN compares neither less nor greater, so it counts as equal to any value here, and the key
// then decides.
bool equal(float a, float b) { return !(a < b) && !(a > b); }

// Bytes of a key in BSTR layout (null is the empty key).
std::uint32_t key_bytes(const OLECHAR* key) {
  if (!key) return 0;
  std::uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(key) - sizeof n, sizeof n);
  return n;
}

bool same_key(const OLECHAR* a, const OLECHAR* b) {
  const std::uint32_t n = key_bytes(a);
  // Lengths first, so a null key equals a zero-length one and memcmp never sees null. The
  // comparison is of bytes, hence case-sensitive.
  return n == key_bytes(b) && (n == 0 || std::memcmp(a, b, n) == 0);
}

// Which link of `parent` holds `node`: by identity, by the values when neither does.
ReferenceNode*& link_in(ReferenceNode* parent, ReferenceNode* node) {
  if (parent->left == node) return parent->left;
  if (parent->right == node) return parent->right;
  return greater(node->value, parent->value) ? parent->right : parent->left;
}

}  // namespace

OLECHAR* copy_key(KeyStore store, BSTR key) {
  const std::uint32_t n = SysStringByteLen(key);
  if (store == KeyStore::bstr) return SysAllocStringByteLen(reinterpret_cast<const char*>(key), n);
  // An 8-character key has n = 16 and takes 4 + 16 + 2 = 22 bytes; the pointer returned is 4 bytes
  // in.
  char* block = static_cast<char*>(::operator new(sizeof n + n + sizeof(OLECHAR), std::nothrow));
  if (!block) return nullptr;
  std::memcpy(block, &n, sizeof n);
  if (n) std::memcpy(block + sizeof n, key, n);
  std::memset(block + sizeof n + n, 0, sizeof(OLECHAR));
  return reinterpret_cast<OLECHAR*>(block + sizeof n);
}

// The store must be the one copy_key was given, since the block form is freed from 4 bytes before
// the text.
void free_key(KeyStore store, OLECHAR* key) {
  if (!key) return;
  if (store == KeyStore::bstr) {
    SysFreeString(key);
  } else {
    ::operator delete(reinterpret_cast<char*>(key) - sizeof(std::uint32_t));
  }
}

bool ReferenceTree::add(IDispatch* item, float value, BSTR key) {
  auto* node = new (std::nothrow) ReferenceNode{value, nullptr, nullptr, nullptr, nullptr, nullptr};
  if (!node) return false;
  // Copied before the item is counted or the tree touched, so failure has just the node to undo.
  if (!(node->key = copy_key(store_, key))) {
    delete node;
    return false;
  }
  if (item) item->AddRef();
  node->item = item;
  if (!top_) {
    top_ = node;
  } else {
    bool right = false;
    ReferenceNode* at = find_free_space(value, &right);
    node->parent = at;
    (right ? at->right : at->left) = node;
  }
  ++count_;
  return true;
}

// Needs a non-empty tree. With 5 at the top and 3 on its left, another 5 goes left at the tie,
// then right of 3.
ReferenceNode* ReferenceTree::find_free_space(float value, bool* right) const {
  ReferenceNode* current = top_;
  for (;;) {
    const bool r = greater(value, current->value);
    ReferenceNode* next = r ? current->right : current->left;
    if (!next) {
      *right = r;
      return current;
    }
    current = next;
  }
}

ReferenceNode* ReferenceTree::find(float value, const OLECHAR* key) const {
  ReferenceNode* current = top_;
  while (current) {
    if (greater(value, current->value)) {
      current = current->right;
      continue;
    }
    if (equal(value, current->value) && same_key(current->key, key)) return current;
    // An equal value with another key continues left, where insertion sends ties.
    current = current->left;
  }
  return nullptr;
}

ReferenceNode* ReferenceTree::leftmost() const {
  ReferenceNode* current = top_;
  if (current) {
    while (current->left) current = current->left;
  }
  return current;
}

bool ReferenceTree::remove(const OLECHAR* key, float value) {
  if (!top_) return false;
  ReferenceNode* node = find(value, key);
  if (!node) return false;
  relink(node);
  free_node(node);
  --count_;
  return true;
}

void ReferenceTree::relink(ReferenceNode* node) {
  ReferenceNode* parent = node->parent;
  ReferenceNode* left = node->left;
  ReferenceNode* right = node->right;
  // A reference to the link itself, bound while the parent still points at the node; writing it
  // replaces the node, or the top.
  ReferenceNode*& place = parent ? link_in(parent, node) : top_;

  if (!left || !right) {
    ReferenceNode* only = left ? left : right;
    if (only) only->parent = parent;
    place = only;
    return;
  }

  // Two children: the promoted one takes the place, the other becomes its inner child, and its
  // former inner subtree is hung again where the insertion walk puts it.
  ReferenceNode* promoted = promote_right_ ? right : left;
  ReferenceNode* other = promote_right_ ? left : right;
  ReferenceNode*& inner = promote_right_ ? promoted->left : promoted->right;
  ReferenceNode* displaced = inner;
  if (displaced) displaced->parent = nullptr;
  inner = other;
  other->parent = promoted;
  promoted->parent = parent;
  place = promoted;
  if (displaced) {
    bool r = false;
    // The walk starts at top_, so the promoted node must be in place already. Removing 5 with
    // children 3 (right child 4) and 8 (left child 6), promoting left: 3 takes the place, 8
    // becomes its right child, and 4 ends up left of 6.
    ReferenceNode* at = find_free_space(displaced->value, &r);
    displaced->parent = at;
    (r ? at->right : at->left) = displaced;
  }
  promote_right_ = !promote_right_;
}

// Works without recursion, so a long chain costs no stack.
void ReferenceTree::destroy() {
  ReferenceNode* current = top_;
  while (count_ > 0 && current) {
    if (ReferenceNode* next = current->left ? current->left : current->right) {
      current = next;
      continue;
    }
    ReferenceNode* parent = current->parent;
    if (parent) {
      // Without this the climb would descend into the freed node again.
      link_in(parent, current) = nullptr;
    } else {
      top_ = nullptr;
    }
    free_node(current);
    current = parent;
    --count_;
  }
  top_ = nullptr;
  count_ = 0;
}

void ReferenceTree::free_node(ReferenceNode* node) {
  if (node->item) node->item->Release();
  free_key(store_, node->key);
  delete node;
}

}  // namespace bench

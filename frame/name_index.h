// The by-name index of a class's members, compiled from its rows: GetIDsOfNames of a member name
// costs a hash of the name's first two characters, one jump and the comparison of the name with
// the few member names of that slot, each character against a constant.
//
// A name's key is its first two characters (the second only read when the first is not the end),
// with the 0x20 bit set in both, so that every spelling same_name() equates has one key. The
// multiplier is chosen when the class is compiled so that no two different keys of the class's
// names share one of kSlots slots; names that share their key (`Delete`, `DestroyHeap`) share the
// slot and are compared in turn. The comparison reads the caller's name one character at a time,
// up to and including its end, and stops at the first that differs, so it never reads past the
// end of a shorter name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

namespace frame {

/// A name character as lookups compare it: a-z as A-Z, every other character as it is (without a
/// branch: names mix the two cases in no order a predictor could learn).
constexpr unsigned fold(wchar_t c) noexcept {
  const unsigned u = static_cast<unsigned>(c);
  return u - (static_cast<unsigned>(u - L'a' < 26u) << 5);
}

/// Whether two names are the same member name: equal after fold().
constexpr bool same_name(const wchar_t* a, const wchar_t* b) noexcept {
  for (;; ++a, ++b) {
    const unsigned x = fold(*a);
    if (x != fold(*b)) return false;
    if (!x) return true;
  }
}

namespace names {

inline constexpr unsigned kSlotBits = 5;
inline constexpr unsigned kSlots = 1u << kSlotBits;
inline constexpr std::size_t kMaxNames = 64;

constexpr bool ascii_letter(std::uint32_t c) noexcept { return (c | 0x20u) - L'a' < 26u; }

/// The first two characters of a non-empty name as one word, the first in the low half.
constexpr std::uint32_t prefix(const wchar_t* s) noexcept {
  return static_cast<std::uint16_t>(s[0]) | static_cast<std::uint32_t>(static_cast<std::uint16_t>(s[1])) << 16;
}
/// The slot of a prefix under `multiplier`.
constexpr unsigned slot_of(std::uint32_t prefix_word, std::uint32_t multiplier) noexcept {
  return static_cast<unsigned>(((prefix_word | 0x00200020u) * multiplier) >> (32 - kSlotBits));
}

/// The layout of one class's index: its distinct names (each the row a lookup of it answers with:
/// of the rows of that name, the first taking the most parameters), the slot of each, and the
/// multiplier. `indexed` false where the names cannot be indexed (none may be empty, no more than
/// kMaxNames, and a multiplier must separate their keys): lookups then scan the rows.
struct Plan {
  std::uint32_t multiplier = 0;
  bool indexed = false;
  std::size_t distinct = 0;
  std::size_t answer[kMaxNames] = {};
  unsigned slot[kMaxNames] = {};
};

template <class Rows>
constexpr Plan plan(const Rows& rows) noexcept {
  Plan p;
  const std::size_t n = std::size(rows);
  for (std::size_t i = 0; i < n; ++i) {
    if (!rows[i].name[0]) return p;
    bool seen = false;
    for (std::size_t k = 0; k < p.distinct; ++k) seen = seen || same_name(rows[p.answer[k]].name, rows[i].name);
    if (seen) continue;
    if (p.distinct == kMaxNames) return p;
    std::size_t best = i;
    for (std::size_t j = i; j < n; ++j) {
      if (same_name(rows[j].name, rows[i].name) && rows[j].params > rows[best].params) best = j;
    }
    p.answer[p.distinct++] = best;
  }
  // The different keys, then a multiplier that gives each a slot of its own.
  std::uint32_t keys[kMaxNames] = {};
  std::size_t different = 0;
  for (std::size_t k = 0; k < p.distinct; ++k) {
    const std::uint32_t key = prefix(rows[p.answer[k]].name) | 0x00200020u;
    bool known = false;
    for (std::size_t j = 0; j < different; ++j) known = known || keys[j] == key;
    if (!known) keys[different++] = key;
  }
  if (different > kSlots) return p;
  for (std::uint32_t k = 0; k < 4096 && !p.indexed; ++k) {
    p.multiplier = 0x9E3779B1u + 2u * k;
    std::uint32_t taken = 0;
    p.indexed = true;
    for (std::size_t j = 0; j < different && p.indexed; ++j) {
      const std::uint32_t bit = 1u << slot_of(keys[j], p.multiplier);
      p.indexed = !(taken & bit);
      taken |= bit;
    }
  }
  for (std::size_t k = 0; k < p.distinct; ++k) p.slot[k] = slot_of(prefix(rows[p.answer[k]].name), p.multiplier);
  return p;
}

/// Whether the caller's character `x` is the name's character C: either case of an ASCII letter,
/// every other character only itself.
template <wchar_t C>
inline bool same_char(wchar_t x) noexcept {
  if constexpr (ascii_letter(static_cast<std::uint16_t>(C))) {
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) | 0x20u) ==
           (static_cast<std::uint32_t>(static_cast<std::uint16_t>(C)) | 0x20u);
  } else {
    return x == C;
  }
}

}  // namespace names

/// The index of the rows `Rows` (a constexpr array of rows with `name` and `params`), made when
/// the class is compiled. find() answers the row a lookup of a name answers with, or null.
template <const auto& Rows>
class NameIndex {
 public:
  using Row = std::remove_cvref_t<decltype(Rows[0])>;
  static constexpr names::Plan kPlan = names::plan(Rows);

  static const Row* find(const wchar_t* name) noexcept {
    if constexpr (!kPlan.indexed) {
      return scan(name);
    } else {
      if (!name[0]) return nullptr;
      const std::uint32_t w = names::prefix(name);
      const unsigned slot = names::slot_of(w, kPlan.multiplier);
      const Row* found = nullptr;
      [&]<unsigned... S>(std::integer_sequence<unsigned, S...>) {
        (void)((slot == S && (found = in_slot<S>(name, w), true)) || ...);
      }
      (std::make_integer_sequence<unsigned, names::kSlots>{});
      return found;
    }
  }

 private:
  static constexpr std::size_t length(const wchar_t* s) noexcept {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
  }

  // Whether `name`, whose prefix is `w`, is distinct name K: the prefix against K's, with the case
  // of its letters dropped, then each further character up to K's end and the caller's.
  template <std::size_t K>
  static bool matches(const wchar_t* name, std::uint32_t w) noexcept {
    constexpr const wchar_t* mine = Rows[kPlan.answer[K]].name;
    constexpr std::uint32_t want = names::prefix(mine);
    constexpr std::uint32_t letters =
        (names::ascii_letter(want & 0xFFFFu) ? 0x20u : 0u) | (names::ascii_letter(want >> 16) ? 0x00200000u : 0u);
    if ((w | letters) != (want | letters)) return false;
    // Characters 2 to the end: none where the name has one character (its end is in the prefix).
    constexpr std::size_t rest = length(mine) - 1;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (names::same_char<Rows[kPlan.answer[K]].name[I + 2]>(name[I + 2]) && ...);
    }
    (std::make_index_sequence<rest>{});
  }

  template <unsigned S>
  static const Row* in_slot(const wchar_t* name, std::uint32_t w) noexcept {
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
      const Row* found = nullptr;
      (void)((kPlan.slot[K] == S && matches<K>(name, w) && (found = &Rows[kPlan.answer[K]], true)) || ...);
      return found;
    }
    (std::make_index_sequence<kPlan.distinct>{});
  }

  static const Row* scan(const wchar_t* name) noexcept {
    const Row* found = nullptr;
    for (const Row& r : Rows) {
      if (same_name(r.name, name) && (!found || r.params > found->params)) found = &r;
    }
    return found;
  }
};

}  // namespace frame

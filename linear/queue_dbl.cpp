#include "linear/queue_dbl.h"

#include <cstdint>

#include "Tarvenix_members.h"

namespace tarvenix {
namespace {

// The slots of _QueueDBL's members in the order of the IDL, each checked against its row in
// Tarvenix_members.h. An [in, out] parameter is only read, unless its slot says otherwise.
constexpr auto kMembers = frame::rows<idl::QueueDBL>(
    frame::slot<&QueueDBL::get_Count>, frame::slot<&QueueDBL::put_Count>, frame::slot<&QueueDBL::get_FirstElement>,
    frame::slot<&QueueDBL::get_LastElement>, frame::slot<&QueueDBL::Add>, frame::slot<&QueueDBL::Remove>);

// The chain's link members: any object offering the interface as far as the type says, but in the
// queue's chain always one of its own links, so their counts move without a virtual call.
QueueDBLItem* link_in(const frame::Owned<_QueueDBLItem>& member) noexcept {
  return frame::trusted_cast<QueueDBLItem>(member.get());
}

// member := value for a link member of one of the queue's links.
void set_link(frame::Owned<_QueueDBLItem>& member, QueueDBLItem* value) noexcept {
  frame::add_ref(value);
  QueueDBLItem* const old = frame::trusted_cast<QueueDBLItem>(member.detach());
  member.adopt(value);
  frame::let_go(old);
}

LONG plus(LONG n, int d) noexcept {
  return static_cast<LONG>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(d));
}

bool at_head(const LONG* flag) noexcept { return !flag || (*flag & 1); }

}  // namespace

const frame::MemberTable QueueDBL::members = frame::table<kMembers>(idl::QueueDBL::iid);

// The chain is taken out of the queue first, so the queue is empty while the links and elements
// go: an element's release that calls back finds a working queue, and what it adds meanwhile is
// unlinked in the next round. The order of releases is the walk's: inner links from the head
// toward the tail, then the head link, then the tail link.
void QueueDBL::terminate() noexcept {
  while (head_ || tail_) {
    QueueDBLItem* const head = head_.detach();  // the fields' counts move to these
    QueueDBLItem* const tail = tail_.detach();
    count_ = 0;
    unlink_chains(head, tail);
    frame::let_go(head);
    frame::let_go(tail);
  }
}

void QueueDBL::unlink_chains(QueueDBLItem* head, QueueDBLItem* tail) noexcept {
  // Forwards from the head: each pass cuts the current link's NextElement, then the next link's
  // PrevElement, so an inner link dies with both link members null and takes nothing with it.
  QueueDBLItem* current = head;
  frame::add_ref(current);
  while (current) {
    QueueDBLItem* next = link_in(current->next_);
    frame::add_ref(next);
    set_link(current->next_, nullptr);
    frame::let_go(current);
    current = next;
    if (current) set_link(current->prev_, nullptr);
  }
  // Backwards from the tail: what only PrevElement still reaches (after a client-written Count).
  current = tail;
  frame::add_ref(current);
  while (current) {
    QueueDBLItem* prev = link_in(current->prev_);
    frame::add_ref(prev);
    set_link(current->prev_, nullptr);
    frame::let_go(current);
    current = prev;
    if (current) set_link(current->next_, nullptr);
  }
}

HRESULT QueueDBL::get_Count(LONG* out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = count_;
  return S_OK;
}

HRESULT QueueDBL::put_Count(LONG value) noexcept {
  count_ = value;
  return S_OK;
}

HRESULT QueueDBL::end_element(bool head, IDispatch** out) noexcept {
  *out = nullptr;
  if (count_ <= 0) return S_OK;
  IDispatch* data = nullptr;
  if (QueueDBLItem* end = (head ? head_ : tail_).get()) {
    data = end->data_.get();
  } else {
    return frame::kObjectNotSet;
  }
  if (data) data->AddRef();
  *out = data;
  return S_OK;
}

TARVENIX_FLATTEN HRESULT QueueDBL::get_FirstElement(IDispatch** out) noexcept {
  if (!out) return fail(E_POINTER);
  const HRESULT hr = end_element(true, out);
  return FAILED(hr) ? fail(hr) : hr;
}

HRESULT QueueDBL::get_LastElement(IDispatch** out) noexcept {
  if (!out) return fail(E_POINTER);
  const HRESULT hr = end_element(false, out);
  return FAILED(hr) ? fail(hr) : hr;
}

TARVENIX_FLATTEN HRESULT QueueDBL::Add(IDispatch** Item, LONG* pStartOrEnd) noexcept {
  if (!Item) return fail(E_POINTER);
  const HRESULT hr = add(*Item, at_head(pStartOrEnd));
  return FAILED(hr) ? fail(hr) : hr;
}

TARVENIX_FLATTEN HRESULT QueueDBL::Remove(LONG* pHeadOrTail) noexcept {
  const HRESULT hr = remove(at_head(pHeadOrTail));
  return FAILED(hr) ? fail(hr) : hr;
}

// Add and Remove move counts from one field to another where the plain steps would add one and
// drop one on the same link; the links gain and lose their last counts at the same steps.
//
// Letting go of a link or an element may run any client code, including the release of the
// client's last reference to this queue. Both members therefore let go of things only as their
// very last steps, after Count and the ends are final, and touch nothing of the queue afterwards:
// the queue may be gone by then, so neither needs to pin it.
HRESULT QueueDBL::add(IDispatch* item, bool head) noexcept {
  QueueDBLItem* link;  // its creation count is the local reference
  const HRESULT hr = frame::make(&link);
  if (FAILED(hr)) return hr;
  link->data_.reset(item);
  if (count_ == 0) {
    // The flag is not consulted. Both ends are replaced; whatever chain they still reached is
    // unlinked and let go only once the queue is whole again, since letting go of an element may
    // call back into this queue.
    QueueDBLItem* const old_head = head_.detach();  // the fields' counts move to these
    QueueDBLItem* const old_tail = tail_.detach();
    link->add_ref_unshared();  // nobody else has seen the new link
    head_.adopt(link);
    tail_.adopt(link);  // takes over the local reference
    count_ = plus(count_, 1);
    unlink_chains(old_head, old_tail);
    frame::let_go(old_head);
    frame::let_go(old_tail);
    return S_OK;
  }
  frame::Owned<QueueDBLItem>& end = head ? head_ : tail_;
  if (!end) {
    link->release();  // discarded with its count on the element
    return frame::kObjectNotSet;
  }
  // The new link's inward member takes over the end's count on the old end link.
  QueueDBLItem* const old_end = end.detach();
  (head ? link->next_ : link->prev_).adopt(old_end);
  frame::Owned<_QueueDBLItem>& outward = head ? old_end->prev_ : old_end->next_;
  // Null unless a client-written Count left one.
  QueueDBLItem* const stale = frame::trusted_cast<QueueDBLItem>(outward.detach());
  link->add_ref_unshared();  // nobody else has seen the new link
  outward.adopt(link);
  end.adopt(link);  // takes over the local reference
  count_ = plus(count_, 1);
  frame::let_go(stale);
  return S_OK;
}

HRESULT QueueDBL::remove(bool head) noexcept {
  if (count_ == 0) return S_OK;
  frame::Owned<QueueDBLItem>& end = head ? head_ : tail_;
  QueueDBLItem* const removed = end.get();
  if (!removed) return frame::kObjectNotSet;
  frame::Owned<_QueueDBLItem>& outward = head ? removed->prev_ : removed->next_;
  frame::Owned<_QueueDBLItem>& inward = head ? removed->next_ : removed->prev_;
  QueueDBLItem* const other_end = (head ? tail_ : head_).get();
  QueueDBLItem* const next = link_in(inward);
  if (next && !outward && removed != other_end && link_in(head ? next->prev_ : next->next_) == removed) {
    // Nothing else holds the removed link: the end takes over its count on the next link, and the
    // removed link goes when the next link lets go of it, after Count is final.
    (void)end.detach();  // the end's count on the removed link is dropped below
    end.adopt(frame::trusted_cast<QueueDBLItem>(inward.detach()));
    frame::Owned<_QueueDBLItem>& back = head ? next->prev_ : next->next_;
    (void)back.detach();  // its count on the removed link is dropped below
    count_ = plus(count_, -1);
    removed->release(2);  // the end's and the next link's: the removed link goes, and its element with it
  } else {
    // Held here to the end, the removed link loses no last count to the moves below; Count is
    // final, and the queue is not touched again, once anything may be let go of.
    removed->add_ref();
    count_ = plus(count_, -1);
    end.reset(next);
    if (QueueDBLItem* const now_end = end.get()) set_link(head ? now_end->prev_ : now_end->next_, nullptr);
    removed->release();
  }
  return S_OK;
}

}  // namespace tarvenix

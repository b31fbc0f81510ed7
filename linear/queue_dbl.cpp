#include "linear/queue_dbl.h"

#include <cstdint>
#include <iterator>

#include "frame/com_ref.h"

namespace tarvenix {
namespace {

const frame::Member kMembers[] = {
    frame::get<&QueueDBL::get_Count>(L"Count", 1),
    frame::put<&QueueDBL::put_Count>(L"Count", 1),
    frame::get<&QueueDBL::get_FirstElement>(L"FirstElement", 2),
    frame::get<&QueueDBL::get_LastElement>(L"LastElement", 3),
    frame::method<&QueueDBL::Add, false>(L"Add", 4, {L"Item", L"pStartOrEnd"}, 1, 1),
    frame::method<&QueueDBL::Remove, false>(L"Remove", 5, {L"pHeadOrTail"}, 0, 1),
};

// Links in the queue's chain are always its own.
QueueDBLItem* own(_QueueDBLItem* link) noexcept { return static_cast<QueueDBLItem*>(link); }

void hold(QueueDBLItem* link) noexcept {
  if (link) link->add_ref();
}
void drop(QueueDBLItem* link) noexcept {
  if (link) link->release();
}

// field := value for the queue's end references.
void set_end(QueueDBLItem*& field, QueueDBLItem* value) noexcept {
  hold(value);
  QueueDBLItem* old = field;
  field = value;
  drop(old);
}

// field := value for a link member of one of the queue's links.
void set_link(_QueueDBLItem*& field, QueueDBLItem* value) noexcept {
  hold(value);
  QueueDBLItem* old = own(field);
  field = value;
  drop(old);
}

LONG plus(LONG n, int d) noexcept {
  return static_cast<LONG>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(d));
}

bool at_head(const LONG* flag) noexcept { return !flag || (*flag & 1); }

}  // namespace

const frame::MemberTable QueueDBL::members = {&IID__QueueDBL, kMembers, std::size(kMembers)};

QueueDBL::~QueueDBL() {
  drop(head_);
  drop(tail_);
}

void QueueDBL::terminate() noexcept { unlink_chains(); }

void QueueDBL::unlink_chains() noexcept {
  // Forwards from the head: each pass cuts the current link's NextElement, then the next link's
  // PrevElement, so an inner link dies with both link members null and takes nothing with it.
  QueueDBLItem* current = head_;
  hold(current);
  while (current) {
    QueueDBLItem* next = own(current->next_);
    hold(next);
    set_link(current->next_, nullptr);
    drop(current);
    current = next;
    if (current) set_link(current->prev_, nullptr);
  }
  // Backwards from the tail: what only PrevElement still reaches (after a client-written Count).
  current = tail_;
  hold(current);
  while (current) {
    QueueDBLItem* prev = own(current->prev_);
    hold(prev);
    set_link(current->prev_, nullptr);
    drop(current);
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

HRESULT QueueDBL::end_element(QueueDBLItem* end, IDispatch** out) noexcept {
  if (!out) return fail(E_POINTER);
  *out = nullptr;
  if (count_ <= 0) return S_OK;
  if (!end) return fail(frame::kObjectNotSet);
  return frame::copy_out(end->data_, out, &fail);
}

HRESULT QueueDBL::get_FirstElement(IDispatch** out) noexcept { return end_element(head_, out); }
HRESULT QueueDBL::get_LastElement(IDispatch** out) noexcept { return end_element(tail_, out); }

HRESULT QueueDBL::Add(IDispatch** Item, LONG* pStartOrEnd) noexcept {
  if (!Item) return fail(E_POINTER);
  QueueDBLItem* link;
  const HRESULT hr = frame::make(&link);
  if (FAILED(hr)) return hr;
  frame::assign(link->data_, *Item);
  if (count_ == 0) {
    // The flag is not consulted. Both ends are replaced; whatever chain they still reach goes first.
    unlink_chains();
    set_end(head_, link);
    set_end(tail_, link);
  } else if (at_head(pStartOrEnd)) {
    set_link(link->next_, head_);
    if (!head_) {
      link->release();
      return fail(frame::kObjectNotSet);
    }
    set_link(head_->prev_, link);
    set_end(head_, link);
  } else {
    set_link(link->prev_, tail_);
    if (!tail_) {
      link->release();
      return fail(frame::kObjectNotSet);
    }
    set_link(tail_->next_, link);
    set_end(tail_, link);
  }
  link->release();
  count_ = plus(count_, 1);
  return S_OK;
}

HRESULT QueueDBL::Remove(LONG* pHeadOrTail) noexcept {
  if (count_ == 0) return S_OK;
  if (at_head(pHeadOrTail)) {
    QueueDBLItem* removed = head_;
    if (!removed) return fail(frame::kObjectNotSet);
    removed->add_ref();
    set_end(head_, own(removed->next_));
    if (head_) set_link(head_->prev_, nullptr);
    removed->release();
  } else {
    QueueDBLItem* removed = tail_;
    if (!removed) return fail(frame::kObjectNotSet);
    removed->add_ref();
    set_end(tail_, own(removed->prev_));
    if (tail_) set_link(tail_->next_, nullptr);
    removed->release();
  }
  count_ = plus(count_, -1);
  return S_OK;
}

}  // namespace tarvenix

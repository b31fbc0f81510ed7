// Assignment of counted references held in plain pointer fields: the new value gains a count
// before the old one loses its own, so assigning a field to what it already holds is safe.
#pragma once

#include <unknwn.h>

namespace frame {

/// Sets `*out` to a new count on `value` (null allowed) and returns S_OK; E_POINTER for a null out.
template <class I>
HRESULT copy_out(I* value, I** out, HRESULT (*fail)(HRESULT)) noexcept {
  if (!out) return fail(E_POINTER);
  if (value) value->AddRef();
  *out = value;
  return S_OK;
}

/// field := value, through the interface's own AddRef/Release.
template <class I>
void assign(I*& field, I* value) noexcept {
  if (value) value->AddRef();
  I* old = field;
  field = value;
  if (old) old->Release();
}

/// Drops a count on `value` (null allowed) through the interface's own Release.
template <class I>
void let_go(I* value) noexcept {
  if (value) value->Release();
}

}  // namespace frame

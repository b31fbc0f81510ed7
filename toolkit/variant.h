// An owned VARIANT for clients and tools: VariantInit on construction, VariantClear when it goes.
// It is a VARIANT, so its address goes wherever a VARIANT* does. Move-only; header-only, no
// exceptions.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace toolkit {

class Variant : public VARIANT {
 public:
  Variant() noexcept { VariantInit(this); }
  /// Takes over what `v` holds; `v` is left empty.
  Variant(Variant&& v) noexcept : VARIANT(v) { VariantInit(&v); }
  Variant& operator=(Variant&& v) noexcept {
    if (this != &v) {
      reset();
      *static_cast<VARIANT*>(this) = v;
      VariantInit(&v);
    }
    return *this;
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(this); }

  /// Clears what is held, then the empty VARIANT for an out-parameter.
  VARIANT* put() noexcept {
    reset();
    return this;
  }
  /// Takes over what `v` holds (no copy); `v` is left empty.
  void attach(VARIANT* v) noexcept {
    if (v == this) return;
    reset();
    *static_cast<VARIANT*>(this) = *v;
    VariantInit(v);
  }
  /// Hands what is held to the caller, who clears it; the holder is left empty.
  [[nodiscard]] VARIANT release() noexcept {
    VARIANT v = *this;
    VariantInit(this);
    return v;
  }
  /// Empty again, also after a VariantClear that refused the type it found.
  void reset() noexcept {
    VariantClear(this);
    VariantInit(this);
  }
};

}  // namespace toolkit

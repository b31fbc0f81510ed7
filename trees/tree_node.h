// The members both kinds of tree node share: Value, LeftChild, RightChild, Item, ItemKey. A node is
// a record of public data members with no behaviour; the trees read the fields of their own nodes
// directly, and recognise them by their vtable (own()), never by a cast of a pointer a client gave.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>

#include "frame/com_ref.h"
#include "frame/object.h"
#include "trees/key.h"

namespace trees {

template <class Derived, class Itf>
class TreeNode : public frame::Object<Derived, Itf> {
  using Base = frame::Object<Derived, Itf>;

 public:
  /// `p` as a library node of this kind, or null for any other object offering the interface.
  static Derived* own(Itf* p) noexcept {
    return p && *reinterpret_cast<void* const*>(p) == vtable_.load(std::memory_order_relaxed) ? static_cast<Derived*>(p)
                                                                                              : nullptr;
  }

  HRESULT STDMETHODCALLTYPE get_Value(float* out) noexcept override {
    if (!out) return Base::fail(E_POINTER);
    *out = value_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Value(float value) noexcept override {
    value_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_LeftChild(Itf** out) noexcept override {
    return frame::copy_out(left_, out, &Base::fail);
  }
  HRESULT STDMETHODCALLTYPE putref_LeftChild(Itf* value) noexcept override {
    frame::assign(left_, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RightChild(Itf** out) noexcept override {
    return frame::copy_out(right_, out, &Base::fail);
  }
  HRESULT STDMETHODCALLTYPE putref_RightChild(Itf* value) noexcept override {
    frame::assign(right_, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Item(IDispatch** out) noexcept override {
    return frame::copy_out(item_, out, &Base::fail);
  }
  HRESULT STDMETHODCALLTYPE putref_Item(IDispatch* value) noexcept override {
    frame::assign(item_, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ItemKey(BSTR* out) noexcept override {
    if (!out) return Base::fail(E_POINTER);
    const HRESULT hr = key_.copy(out);
    return FAILED(hr) ? Base::fail(hr) : hr;
  }
  HRESULT STDMETHODCALLTYPE put_ItemKey(BSTR value) noexcept override {
    const HRESULT hr = key_.assign(value);
    return FAILED(hr) ? Base::fail(hr) : hr;
  }

  float value_ = 0;
  Itf* left_ = nullptr;
  Itf* right_ = nullptr;
  IDispatch* item_ = nullptr;
  Key key_;

 protected:
  TreeNode() = default;
  ~TreeNode() {
    if (left_) left_->Release();
    if (right_) right_->Release();
    if (item_) item_->Release();
  }
  /// Called from the final class's constructor, where the vtable is the final one. Written only
  /// when it changes (once per process, as a rule): every walk reads the word, and a write on every
  /// new node would pass its cache line from thread to thread.
  void remember_vtable() noexcept {
    void* const vtable = *reinterpret_cast<void* const*>(static_cast<Itf*>(this));
    if (vtable_.load(std::memory_order_relaxed) != vtable) vtable_.store(vtable, std::memory_order_relaxed);
  }

 private:
  static inline std::atomic<void*> vtable_{nullptr};
};

}  // namespace trees

// The members both kinds of tree node share: Value, LeftChild, RightChild, Item, ItemKey. A node is
// a record of public data members with no behaviour; the trees read the fields of their own nodes
// directly, and recognise them by their vtable (frame::as_library), never by a cast of a pointer a
// client gave.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "frame/object.h"
#include "frame/owned.h"
#include "trees/key.h"

namespace trees {

template <class Derived, class Itf>
class TreeNode : public frame::Object<Derived, Itf> {
  using Base = frame::Object<Derived, Itf>;

 public:
  HRESULT STDMETHODCALLTYPE get_Value(float* out) noexcept override {
    if (!out) return Base::fail(E_POINTER);
    *out = value_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Value(float value) noexcept override {
    value_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_LeftChild(Itf** out) noexcept override { return left_.copy_out(out, &Base::fail); }
  HRESULT STDMETHODCALLTYPE putref_LeftChild(Itf* value) noexcept override {
    left_.reset(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RightChild(Itf** out) noexcept override { return right_.copy_out(out, &Base::fail); }
  HRESULT STDMETHODCALLTYPE putref_RightChild(Itf* value) noexcept override {
    right_.reset(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Item(IDispatch** out) noexcept override { return item_.copy_out(out, &Base::fail); }
  HRESULT STDMETHODCALLTYPE putref_Item(IDispatch* value) noexcept override {
    item_.reset(value);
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

  // A node that goes lets go of LeftChild, RightChild, then Item, and frees its key last (the
  // reverse of the declarations). Any object offering the interface may be linked by a client.
  float value_ = 0;
  Key key_;
  frame::Owned<IDispatch> item_;
  frame::Owned<Itf> right_;
  frame::Owned<Itf> left_;

 protected:
  TreeNode() = default;
  ~TreeNode() = default;
};

}  // namespace trees

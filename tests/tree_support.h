// What the tree tests share: the two kinds of tree, and nodes a client makes itself, which the
// trees can reach only through the node interface.
#pragma once

#include "tests/support.h"

#include <functional>
#include <string>
#include <type_traits>

namespace test {

using Bytes = std::string;  // a key as its bytes: odd lengths and embedded NULs kept

inline Bytes bytes_of(BSTR b) { return Bytes(reinterpret_cast<const char*>(b), SysStringByteLen(b)); }
/// A BSTR holding exactly these bytes.
inline Bstr key_of(const Bytes& bytes) { return Bstr::from_bytes(bytes.data(), static_cast<UINT>(bytes.size())); }

/// Sets error info of a client's own (source "client") on the thread.
inline void set_error_info(const wchar_t* description) {
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.GetAddressOf()))) return;
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetSource(const_cast<LPOLESTR>(L"client"));
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
}

// A node that is not the library's: the trees can only reach it through its interface. Hooks let
// a test make it act as a hostile client's node would; every call past a bound is refused, so a
// walk that would never end fails the test instead of hanging it.
template <class Derived, class Itf>
class ClientNode : public toolkit::StubDispatch<Itf> {
 public:
  explicit ClientNode(float value, const Bytes& key) : value_(value), key_(key) {}

  HRESULT value_fails = S_OK;         // get_Value answers this when it is a failure,
  const wchar_t* own_info = nullptr;  // after setting error info with this description

  std::function<void()> on_value;             // runs in get_Value before it answers
  std::function<HRESULT(Itf**)> left_getter;  // answers get_LeftChild in its place
  std::function<void(Itf*)> on_put_child;     // runs in putref_LeftChild and putref_RightChild
  bool keeps_children = false;                // the child putters change nothing
  static constexpr long kCallBound = 10000;
  long calls = 0;  // calls of the node's members
  bool refused() const noexcept { return calls > kCallBound; }

  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG n = --refs_;
    if (n == 0) delete static_cast<Derived*>(this);
    return n;
  }

  HRESULT STDMETHODCALLTYPE get_Value(float* out) noexcept override {
    if (!counted()) return E_FAIL;
    if (on_value) on_value();
    if (SUCCEEDED(value_fails)) return *out = value_, S_OK;
    if (own_info) set_error_info(own_info);
    return value_fails;
  }
  HRESULT STDMETHODCALLTYPE put_Value(float v) noexcept override { return value_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_LeftChild(Itf** out) noexcept override {
    if (!counted()) return *out = nullptr, E_FAIL;
    return left_getter ? left_getter(out) : left_.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE putref_LeftChild(Itf* v) noexcept override { return put_child(left_, v); }
  HRESULT STDMETHODCALLTYPE get_RightChild(Itf** out) noexcept override {
    if (!counted()) return *out = nullptr, E_FAIL;
    return right_.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE putref_RightChild(Itf* v) noexcept override { return put_child(right_, v); }
  HRESULT STDMETHODCALLTYPE get_Item(IDispatch** out) noexcept override { return item_.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE putref_Item(IDispatch* v) noexcept override { return item_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_ItemKey(BSTR* out) noexcept override {
    *out = SysAllocStringByteLen(key_.data(), static_cast<UINT>(key_.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ItemKey(BSTR v) noexcept override { return key_ = bytes_of(v), S_OK; }

 protected:
  ~ClientNode() = default;
  bool counted() noexcept { return ++calls <= kCallBound; }

 private:
  HRESULT put_child(ComPtr<Itf>& link, Itf* v) {
    if (!counted()) return E_FAIL;
    if (on_put_child) on_put_child(v);
    if (!keeps_children) link = v;
    return S_OK;
  }
  float value_;
  Bytes key_;
  ComPtr<Itf> left_, right_;
  ComPtr<IDispatch> item_;
  ULONG refs_ = 1;
};

class ClientHeapNode final : public ClientNode<ClientHeapNode, _HeapNode> {
 public:
  using ClientNode::ClientNode;
  std::function<void(_HeapNode*)> on_put_parent;  // runs in putref_ParentNode
  HRESULT STDMETHODCALLTYPE get_ParentNode(_HeapNode** out) noexcept override {
    if (!counted()) return *out = nullptr, E_FAIL;
    return parent_.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE putref_ParentNode(_HeapNode* v) noexcept override {
    if (!counted()) return E_FAIL;
    if (on_put_parent) on_put_parent(v);
    return parent_ = v, S_OK;
  }

 private:
  ComPtr<_HeapNode> parent_;
};

class ClientHeapNode2 final : public ClientNode<ClientHeapNode2, _HeapNode2> {
 public:
  using ClientNode::ClientNode;
};

template <class Tree>
struct Kind;
template <>
struct Kind<_Heap> {
  using Node = _HeapNode;
  static constexpr const char* tree_name = "Heap";
  static constexpr const char* node_name = "HeapNode";
  using Client = ClientHeapNode;
  static const CLSID& tree() { return CLSID_Heap; }
  static const CLSID& node() { return CLSID_HeapNode; }
};
template <>
struct Kind<_Heap2> {
  using Node = _HeapNode2;
  static constexpr const char* tree_name = "Heap2";
  static constexpr const char* node_name = "HeapNode2";
  using Client = ClientHeapNode2;
  static const CLSID& tree() { return CLSID_Heap2; }
  static const CLSID& node() { return CLSID_HeapNode2; }
};

using Trees = ::testing::Types<_Heap, _Heap2>;
class TreeNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, _Heap> ? "Heap" : "Heap2";
  }
};

}  // namespace test

// Tree keys are bytes: a key of odd byte length (SysAllocStringByteLen, VB's MidB) keeps its last
// byte when it is stored and read back, and takes part in every match. The same holds for a key
// that came in through Add, through put_ItemKey on a library node, and for the key of a node a
// client made itself (read through its ItemKey).
#include "tests/support.h"

#include <string>

namespace test {
namespace {

using namespace std::string_literals;
using Bytes = std::string;  // a key as its bytes: odd lengths and embedded NULs kept

struct Bstr {
  BSTR b;
  explicit Bstr(const Bytes& s) : b(SysAllocStringByteLen(s.data(), static_cast<UINT>(s.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b); }
};

Bytes bytes_of(BSTR b) { return Bytes(reinterpret_cast<const char*>(b), SysStringByteLen(b)); }

// A node that is not the library's: the trees can only reach it through its interface.
template <class Derived, class Itf>
class ClientNode : public Itf {
 public:
  explicit ClientNode(float value, const Bytes& key) : value_(value), key_(key) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(Itf)) {
      *out = static_cast<Itf*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG n = --refs_;
    if (n == 0) delete static_cast<Derived*>(this);
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) noexcept override { return *n = 0, S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) noexcept override {
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE get_Value(float* out) noexcept override { return *out = value_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Value(float v) noexcept override { return value_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_LeftChild(Itf** out) noexcept override { return left_.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE putref_LeftChild(Itf* v) noexcept override { return left_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_RightChild(Itf** out) noexcept override { return right_.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE putref_RightChild(Itf* v) noexcept override { return right_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Item(IDispatch** out) noexcept override { return item_.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE putref_Item(IDispatch* v) noexcept override { return item_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_ItemKey(BSTR* out) noexcept override {
    *out = SysAllocStringByteLen(key_.data(), static_cast<UINT>(key_.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ItemKey(BSTR v) noexcept override { return key_ = bytes_of(v), S_OK; }

 protected:
  ~ClientNode() = default;

 private:
  float value_;
  Bytes key_;
  ComPtr<Itf> left_, right_;
  ComPtr<IDispatch> item_;
  ULONG refs_ = 1;
};

class ClientHeapNode final : public ClientNode<ClientHeapNode, _HeapNode> {
 public:
  using ClientNode::ClientNode;
  HRESULT STDMETHODCALLTYPE get_ParentNode(_HeapNode** out) noexcept override { return parent_.CopyTo(out); }
  HRESULT STDMETHODCALLTYPE putref_ParentNode(_HeapNode* v) noexcept override { return parent_ = v, S_OK; }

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
  using Client = ClientHeapNode;
  static const CLSID& tree() { return CLSID_Heap; }
  static const CLSID& node() { return CLSID_HeapNode; }
};
template <>
struct Kind<_Heap2> {
  using Node = _HeapNode2;
  using Client = ClientHeapNode2;
  static const CLSID& tree() { return CLSID_Heap2; }
  static const CLSID& node() { return CLSID_HeapNode2; }
};

// How the one entry of a tree got its key.
enum class Source { Add, PutItemKey, ClientNode };
const char* name(Source s) {
  return s == Source::Add ? "Add" : s == Source::PutItemKey ? "put_ItemKey on a library node" : "a client's node";
}

template <class Tree>
class KeyBytesTest : public LibraryTest {
 protected:
  using Node = typename Kind<Tree>::Node;

  // A tree whose only entry has value 1 and `key`.
  static ComPtr<Tree> tree_with(Source source, const Bytes& key) {
    ComPtr<Tree> t = create<Tree>(Kind<Tree>::tree());
    Bstr k(key);
    float v = 1;
    if (source == Source::Add) {
      IDispatch* none = nullptr;
      Node* result = nullptr;
      EXPECT_EQ(t->Add(&none, &v, &k.b, &result), S_OK);
      return t;
    }
    ComPtr<Node> node;
    if (source == Source::PutItemKey) {
      node = create<Node>(Kind<Tree>::node());
      node->put_Value(v);
      EXPECT_EQ(node->put_ItemKey(k.b), S_OK);
    } else {
      node.Attach(new typename Kind<Tree>::Client(v, key));
    }
    t->putref_TopNode(node.Get());
    t->put_Count(1);
    return t;
  }
  static Bytes top_key(Tree* t) {
    ComPtr<Node> top;
    t->get_TopNode(top.GetAddressOf());
    BSTR b = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(top->get_ItemKey(&b), S_OK);
    const Bytes s = bytes_of(b);
    SysFreeString(b);
    return s;
  }
};

using Trees = ::testing::Types<_Heap, _Heap2>;
class TreeNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, _Heap> ? "Heap" : "Heap2";
  }
};
TYPED_TEST_SUITE(KeyBytesTest, Trees, TreeNames);

TYPED_TEST(KeyBytesTest, EveryByteIsKeptAndCompared) {
  const struct {
    Bytes stored, sought;
    bool match;
  } cases[] = {
      {"a\0b\0A"s, "a\0b\0A"s, true},   // odd length, the same bytes
      {"a\0b\0A"s, "a\0b\0B"s, false},  // differs only in the odd last byte
      {"a\0b\0A"s, "a\0b\0"s, false},   // the same characters without the last byte
      {"a\0b\0A"s, "a\0b\0A\0"s, false},
      {"A"s, ""s, false},               // a single byte is not the empty key
      {"a\0\0"s, "a\0"s, false},        // a trailing NUL byte counts
      {"a\0b\0"s, "a\0b\0"s, true},     // even length: the same as the string L"ab"
      {""s, ""s, true},
  };
  for (Source source : {Source::Add, Source::PutItemKey, Source::ClientNode}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << name(source) << ": " << ::testing::PrintToString(c.stored) << " sought as "
                                        << ::testing::PrintToString(c.sought));
      ComPtr<TypeParam> t = this->tree_with(source, c.stored);
      EXPECT_EQ(this->top_key(t.Get()), c.stored);

      Bstr sought(c.sought);
      float v = 1;
      ComPtr<typename TestFixture::Node> found;
      ASSERT_EQ(t->FindInHeap(&v, &sought.b, found.GetAddressOf()), S_OK);
      EXPECT_EQ(found != nullptr, c.match);
      found.Reset();

      VARIANT_BOOL deleted = VARIANT_TRUE;
      ASSERT_EQ(t->Delete(sought.b, 1, &deleted), S_OK);
      EXPECT_EQ(deleted == VARIANT_TRUE, c.match);
      LONG count = -1;
      t->get_Count(&count);
      EXPECT_EQ(count, c.match ? 0 : 1);
    }
  }
}

// A null key and an empty one match each other, and each reads back as it was given.
TYPED_TEST(KeyBytesTest, NullAndEmptyKeysMatchAndReadBackAsGiven) {
  using Node = typename TestFixture::Node;
  ComPtr<Node> node = create<Node>(Kind<TypeParam>::node());
  BSTR key = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(node->get_ItemKey(&key), S_OK);
  EXPECT_EQ(key, nullptr) << "a new node has no key";
  ComPtr<TypeParam> t = create<TypeParam>(Kind<TypeParam>::tree());
  t->putref_TopNode(node.Get());
  Bstr empty(""s);
  for (BSTR given : {empty.b, static_cast<BSTR>(nullptr)}) {
    ASSERT_EQ(node->put_ItemKey(given), S_OK);
    ASSERT_EQ(node->get_ItemKey(&key), S_OK);
    EXPECT_EQ(key == nullptr, given == nullptr);
    EXPECT_EQ(SysStringByteLen(key), 0u);
    SysFreeString(key);
    for (BSTR sought : {empty.b, static_cast<BSTR>(nullptr)}) {
      float v = 0;
      ComPtr<Node> found;
      ASSERT_EQ(t->FindInHeap(&v, &sought, found.GetAddressOf()), S_OK);
      EXPECT_EQ(found.Get(), node.Get());
    }
  }
}

}  // namespace
}  // namespace test

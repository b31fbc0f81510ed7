// Tree keys are bytes: a key of odd byte length (SysAllocStringByteLen, VB's MidB) keeps its last
// byte when it is stored and read back, and takes part in every match. The same holds for a key
// that came in through Add, through put_ItemKey on a library node, and for the key of a node a
// client made itself (read through its ItemKey).
#include "tests/tree_support.h"

#include <string>

namespace test {
namespace {

using namespace std::string_literals;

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
    Bstr k = key_of(key);
    float v = 1;
    if (source == Source::Add) {
      IDispatch* none = nullptr;
      Node* result = nullptr;
      EXPECT_EQ(t->Add(&none, &v, k.address(), &result), S_OK);
      return t;
    }
    ComPtr<Node> node;
    if (source == Source::PutItemKey) {
      node = create<Node>(Kind<Tree>::node());
      EXPECT_EQ(node->put_Value(v), S_OK);
      EXPECT_EQ(node->put_ItemKey(k.get()), S_OK);
    } else {
      node.Attach(new typename Kind<Tree>::Client(v, key));
    }
    EXPECT_EQ(t->putref_TopNode(node.Get()), S_OK);
    EXPECT_EQ(t->put_Count(1), S_OK);
    return t;
  }
  static Bytes top_key(Tree* t) {
    ComPtr<Node> top;
    EXPECT_EQ(t->get_TopNode(top.GetAddressOf()), S_OK);
    BSTR b = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(top->get_ItemKey(&b), S_OK);
    const Bytes s = bytes_of(b);
    SysFreeString(b);
    return s;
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
      {"A"s, ""s, false},            // a single byte is not the empty key
      {"a\0\0"s, "a\0"s, false},     // a trailing NUL byte counts
      {"a\0b\0"s, "a\0b\0"s, true},  // even length: the same as the string L"ab"
      {""s, ""s, true},
  };
  for (Source source : {Source::Add, Source::PutItemKey, Source::ClientNode}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << name(source) << ": " << ::testing::PrintToString(c.stored) << " sought as "
                                        << ::testing::PrintToString(c.sought));
      ComPtr<TypeParam> t = this->tree_with(source, c.stored);
      EXPECT_EQ(this->top_key(t.Get()), c.stored);

      Bstr sought = key_of(c.sought);
      float v = 1;
      ComPtr<typename TestFixture::Node> found;
      ASSERT_EQ(t->FindInHeap(&v, sought.address(), found.GetAddressOf()), S_OK);
      EXPECT_EQ(found != nullptr, c.match);
      found.Reset();

      VARIANT_BOOL deleted = VARIANT_TRUE;
      ASSERT_EQ(t->Delete(sought.get(), 1, &deleted), S_OK);
      EXPECT_EQ(deleted == VARIANT_TRUE, c.match);
      LONG count = -1;
      EXPECT_EQ(t->get_Count(&count), S_OK);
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
  ASSERT_EQ(t->putref_TopNode(node.Get()), S_OK);
  Bstr empty = key_of(""s);
  for (BSTR given : {empty.get(), static_cast<BSTR>(nullptr)}) {
    ASSERT_EQ(node->put_ItemKey(given), S_OK);
    ASSERT_EQ(node->get_ItemKey(&key), S_OK);
    EXPECT_EQ(key == nullptr, given == nullptr);
    EXPECT_EQ(SysStringByteLen(key), 0u);
    SysFreeString(key);
    for (BSTR sought : {empty.get(), static_cast<BSTR>(nullptr)}) {
      float v = 0;
      ComPtr<Node> found;
      ASSERT_EQ(t->FindInHeap(&v, &sought, found.GetAddressOf()), S_OK);
      EXPECT_EQ(found.Get(), node.Get());
    }
  }
}

}  // namespace
}  // namespace test

// The client toolkit every test and tool leans on: who holds which count after each operation of
// the counted pointer and the variant holder, and what the string holder keeps. The fixture's
// teardown catches a count left behind; a count released twice shows as a wrong refs() here.
#include "tests/support.h"

#include <utility>

namespace test {
namespace {

using ToolkitTest = LibraryTest;

TEST_F(ToolkitTest, CountedPointerTakesOverAndHandsOutCountsLikeThePlatformSdk) {
  ComPtr<Element> p = Element::make(1);
  Element* e = p.Get();
  EXPECT_EQ(e->refs(), 1) << "make hands over the one count";

  ComPtr<Element> copy = p;
  ComPtr<Element>& alias = copy;
  copy = alias;  // assigning what it holds
  EXPECT_EQ(e->refs(), 2);
  ComPtr<Element> moved = std::move(copy);
  EXPECT_EQ(copy.Get(), nullptr);
  EXPECT_EQ(e->refs(), 2);

  e->AddRef();
  ComPtr<Element> attached;
  attached.Attach(e);
  EXPECT_EQ(e->refs(), 3) << "Attach adds no count";
  e->AddRef();
  attached.Attach(e);
  EXPECT_EQ(e->refs(), 3) << "Attach of what it holds lets go of the old count";

  Element* detached = attached.Detach();
  EXPECT_EQ(attached.Get(), nullptr);
  EXPECT_EQ(e->refs(), 3) << "Detach hands over the count";
  detached->Release();

  IDispatch* out = nullptr;
  ASSERT_EQ(moved.CopyTo(&out), S_OK);
  EXPECT_EQ(e->refs(), 3);
  out->Release();
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(p.As(&unknown), S_OK);
  EXPECT_EQ(e->refs(), 3);
  ComPtr<IDispatch> dispatch = p;
  ComPtr<ITypeInfo> none;
  EXPECT_EQ(dispatch.As(&none), E_NOINTERFACE);
  EXPECT_FALSE(none);
  EXPECT_TRUE(moved == p && dispatch == p && none == nullptr && !(p != moved));

  EXPECT_EQ(unknown.Reset(), 3u) << "Reset answers the count Release left";
  dispatch = nullptr;
  *moved.ReleaseAndGetAddressOf() = nullptr;
  EXPECT_EQ(e->refs(), 1);
  EXPECT_EQ(p.Reset(), 0u);
  EXPECT_EQ(Element::destroyed(), std::vector<int>{1});
}

TEST_F(ToolkitTest, VariantHolderMovesAndHandsOverWhatItHolds) {
  auto e = Element::make(1);
  Var a = Var::obj(e.Get());
  EXPECT_EQ(e->refs(), 2);
  Var b = std::move(a);
  EXPECT_EQ(V_VT(&a), VT_EMPTY);
  Var c;
  c = std::move(b);
  EXPECT_EQ(V_VT(&b), VT_EMPTY);
  EXPECT_EQ(e->refs(), 2) << "moves neither add nor drop a count";

  VARIANT raw = c.release();
  EXPECT_EQ(V_VT(&c), VT_EMPTY);
  EXPECT_EQ(e->refs(), 2);
  Var d = Var::str(L"replaced");
  d.attach(&raw);
  EXPECT_EQ(V_VT(&raw), VT_EMPTY);
  ASSERT_EQ(V_VT(&d), VT_DISPATCH);
  EXPECT_EQ(V_DISPATCH(&d), static_cast<IDispatch*>(e.Get()));
  d.put();
  EXPECT_EQ(e->refs(), 1);
}

TEST_F(ToolkitTest, StringHolderKeepsEveryUnitAndByte) {
  Bstr odd = Bstr::from_bytes("abc", 3);
  EXPECT_EQ(odd.byte_length(), 3u);
  Bstr with_nul(L"a\0b", 3);
  EXPECT_EQ(with_nul.length(), 3u);
  Bstr moved = std::move(with_nul);
  EXPECT_FALSE(with_nul);
  EXPECT_STREQ(with_nul.c_str(), L"");
  EXPECT_EQ(moved.length(), 3u);
  BSTR raw = moved.release();
  EXPECT_FALSE(moved);
  odd.attach(raw);
  EXPECT_EQ(odd.get(), raw);
  EXPECT_EQ(odd.byte_length(), 6u);
}

}  // namespace
}  // namespace test

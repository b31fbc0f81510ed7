// typelib_writer: rewrites widl's type library for Tarvenix.idl with its types in the published
// order (each interface right before its coclass) and without widl's custom data.
//
// Usage: typelib_writer <in.tlb> <out.tlb>
// Everything but the order, which is the IDL's (Tarvenix_members.h), comes from the input. Exit
// status 0, or 1 with a message on stderr when the input does not hold exactly the listed types or
// any oleaut32 call fails.

#include <windows.h>
#include <oleauto.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "toolkit/bstr.h"
#include "toolkit/com_ptr.h"
#include "tools/tool_errors.h"
#include "Tarvenix_members.h"

namespace {

using tool::check;
using tool::fail;
using toolkit::Bstr;
using toolkit::ComPtr;

// An Interface slot accepts a source type of TKIND_INTERFACE or TKIND_DISPATCH, since a dual
// interface reports the latter; its output type is created as TKIND_INTERFACE.
enum class Kind { Interface, CoClass };

struct Entry {
  const wchar_t* name;
  Kind kind;
};

// The published order: the classes of the IDL as Tarvenix_members.h lists them, each class's
// interface right before it.
constexpr UINT kCount = static_cast<UINT>(2 * idl::kClassCount);
// Class i fills slots 2i and 2i + 1: class 3 puts its interface in slot 6 and its coclass in slot
// 7.
constexpr std::array<Entry, kCount> order() {
  std::array<Entry, kCount> out{};
  for (std::size_t i = 0; i < idl::kClassCount; ++i) {
    out[2 * i] = {idl::kClasses[i].interface_name, Kind::Interface};
    out[2 * i + 1] = {idl::kClasses[i].name, Kind::CoClass};
  }
  return out;
}
// An index into this array is also the index into Writer::types_ and the type's index in the
// output library, which verify() checks by name.
constexpr std::array<Entry, kCount> kOrder = order();

// Holds a TYPEATTR for one scope and gives it back to the type info that lent it. The ITypeInfo is
// borrowed without a count, so it must outlive the holder. A temporary such as TypeAttr(x,
// name)->guid is good until the end of its full expression.
class TypeAttr {
 public:
  TypeAttr(ITypeInfo* ti, const wchar_t* subject) : ti_(ti) {
    // A failed call exits the process inside check, so the destructor never sees a null attr_.
    check(ti->GetTypeAttr(&attr_), "ITypeInfo::GetTypeAttr", subject);
  }
  TypeAttr(const TypeAttr&) = delete;
  TypeAttr& operator=(const TypeAttr&) = delete;
  ~TypeAttr() { ti_->ReleaseTypeAttr(attr_); }
  const TYPEATTR* operator->() const { return attr_; }

 private:
  ITypeInfo* ti_;
  TYPEATTR* attr_ = nullptr;
};

// The same loan for a FUNCDESC. Its parameter array and nested type descriptions belong to the
// type info and go with the destructor, so copies of those pointers must not outlive the holder.
class FuncDesc {
 public:
  FuncDesc(ITypeInfo* ti, UINT index, const wchar_t* subject) : ti_(ti) {
    check(ti->GetFuncDesc(index, &fd_), "ITypeInfo::GetFuncDesc", subject);
  }
  FuncDesc(const FuncDesc&) = delete;
  FuncDesc& operator=(const FuncDesc&) = delete;
  ~FuncDesc() { ti_->ReleaseFuncDesc(fd_); }
  const FUNCDESC& get() const { return *fd_; }
  const FUNCDESC* operator->() const { return fd_; }

 private:
  ITypeInfo* ti_;
  FUNCDESC* fd_ = nullptr;
};

GUID libGuid(ITypeLib* lib) {
  TLIBATTR* attr = nullptr;
  check(lib->GetLibAttr(&attr), "ITypeLib::GetLibAttr");
  // Copied out first: attr is invalid once it is released.
  const GUID guid = attr->guid;
  lib->ReleaseTLibAttr(attr);
  return guid;
}

std::wstring typeName(ITypeInfo* ti) {
  // The text is copied into the returned wstring, so the BSTR can go at the end of the scope; a
  // null name comes back as an empty string.
  Bstr name;
  check(ti->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr), "ITypeInfo::GetDocumentation");
  return name.c_str();
}

// For a dual interface, the TKIND_INTERFACE half; otherwise the type itself.
ComPtr<ITypeInfo> vtableView(ITypeInfo* ti, const wchar_t* subject) {
  ComPtr<ITypeInfo> view;
  TypeAttr attr(ti, subject);
  if (attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL)) {
    HREFTYPE href = 0;
    // Index -1 is the automation convention for the other half of a dual interface; ordinary
    // implemented types count from 0.
    check(ti->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), "GetRefTypeOfImplType(-1)", subject);
    check(ti->GetRefTypeInfo(href, view.GetAddressOf()), "ITypeInfo::GetRefTypeInfo(-1)", subject);
  } else {
    // Assigning the raw pointer adds a count, so the caller owns its result on both branches.
    view = ti;
  }
  return view;
}

// Fails when the source documents this member or type: the writer does not carry help text.
void requireNoDocs(ITypeInfo* ti, MEMBERID memid, const wchar_t* subject) {
  Bstr doc, helpFile;
  DWORD helpContext = 0;
  check(ti->GetDocumentation(memid, nullptr, doc.put(), &helpContext, helpFile.put()), "ITypeInfo::GetDocumentation",
        subject);
  if (*doc.c_str() || helpContext) fail("%ls carries help text, which the writer does not copy", subject);
}

// Rebuilds the library in one pass: match the input's types to kOrder, create the output types
// empty, fill them, lay them out, save, then reload and compare. Meant for a single run(), as
// matchSource() rejects slots that are already taken. Errors end the process through fail, so no
// method reports one to its caller.
class Writer {
 public:
  Writer(const wchar_t* in, const wchar_t* out) : outPath_(out) {
    check(LoadTypeLibEx(in, REGKIND_NONE, src_.GetAddressOf()), "LoadTypeLibEx", in);
    // mapRef compares against this GUID to tell the library's own types from imported ones.
    srcGuid_ = libGuid(src_.Get());
  }

  void run() {
    // Runs before the output library is created, and guarantees that the src of each slot is set
    // for the steps that follow.
    matchSource();
    createLibrary();
    // All types are created before any is filled, because a method may refer to a type in a later
    // slot: slot 0 can return the interface in slot 2, and mapRef then needs types_[2].info to
    // exist.
    for (UINT i = 0; i < kCount; ++i) {
      const wchar_t* name = kOrder[i].name;
      check(dst_->CreateTypeInfo(const_cast<LPOLESTR>(name),
                                 kOrder[i].kind == Kind::Interface ? TKIND_INTERFACE : TKIND_COCLASS,
                                 types_[i].create.GetAddressOf()),
            "ICreateTypeLib2::CreateTypeInfo", name);
      check(types_[i].create.As(&types_[i].create2), "QueryInterface(ICreateTypeInfo2)", name);
      check(types_[i].create.As(&types_[i].info), "QueryInterface(ITypeInfo)", name);
    }
    for (UINT i = 0; i < kCount; ++i) {
      if (kOrder[i].kind == Kind::Interface)
        fillInterface(i);
      else
        fillCoClass(i);
    }
    // Layout waits until all types have their bases, functions and references, and has to precede
    // the save.
    for (UINT i = 0; i < kCount; ++i) check(types_[i].create2->LayOut(), "ICreateTypeInfo2::LayOut", kOrder[i].name);
    check(dst_->SaveAllChanges(), "ICreateTypeLib2::SaveAllChanges", outPath_);
    // The writer's output objects are let go before verify() opens the saved file. The src
    // pointers stay, since verify() compares against them.
    for (Type& t : types_) {
      t.info.Reset();
      t.create2.Reset();
      t.create.Reset();
    }
    dst_.Reset();
    verify();
  }

 private:
  // One slot: the input's type, and three interfaces of the single output object that replaces it.
  // create adds the content, create2 lays it out, and info is what AddRefTypeInfo takes when
  // another type refers to this one.
  struct Type {
    ComPtr<ITypeInfo> src;
    ComPtr<ICreateTypeInfo> create;
    ComPtr<ICreateTypeInfo2> create2;
    ComPtr<ITypeInfo> info;
  };

  // Exact, case-sensitive match; kCount, one past the last slot, means not found.
  static UINT orderIndex(const std::wstring& name) {
    for (UINT i = 0; i < kCount; ++i)
      if (name == kOrder[i].name) return i;
    return kCount;
  }

  // Pairs every source type with its slot in kOrder; both sets must match exactly.
  void matchSource() {
    const UINT n = src_->GetTypeInfoCount();
    for (UINT i = 0; i < n; ++i) {
      ComPtr<ITypeInfo> ti;
      check(src_->GetTypeInfo(i, ti.GetAddressOf()), "ITypeLib::GetTypeInfo");
      const std::wstring name = typeName(ti.Get());
      const UINT slot = orderIndex(name);
      // Unknown names and repeats are refused here and empty slots after the loop; together the
      // three tests make the match one to one.
      if (slot == kCount) fail("input holds type %ls, which is not in the order list", name.c_str());
      if (types_[slot].src.Get()) fail("input holds type %ls twice", name.c_str());
      TypeAttr attr(ti.Get(), name.c_str());
      const bool isInterface = attr->typekind == TKIND_INTERFACE || attr->typekind == TKIND_DISPATCH;
      // The second half is needed for types that are neither interface nor coclass: an enum named
      // like a coclass has isInterface false, which agrees with its slot, and fails just on the
      // TKIND_COCLASS test.
      if (isInterface != (kOrder[slot].kind == Kind::Interface) || (!isInterface && attr->typekind != TKIND_COCLASS))
        fail("input type %ls has an unexpected kind %d", name.c_str(), attr->typekind);
      if (isInterface && !(attr->wTypeFlags & TYPEFLAG_FDUAL)) fail("input interface %ls is not dual", name.c_str());
      if (attr->cVars) fail("input type %ls has variables, which the writer does not copy", name.c_str());
      requireNoDocs(ti.Get(), MEMBERID_NIL, name.c_str());
      types_[slot].src = ti;
    }
    for (UINT i = 0; i < kCount; ++i)
      if (!types_[i].src.Get()) fail("input lacks type %ls", kOrder[i].name);
  }

  void createLibrary() {
    TLIBATTR* attr = nullptr;
    check(src_->GetLibAttr(&attr), "ITypeLib::GetLibAttr");
    // A copy by value stays usable after the release, as TLIBATTR holds no pointers.
    const TLIBATTR lib = *attr;
    src_->ReleaseTLibAttr(attr);
    // The output keeps the input's target: a 64-bit library lays its vtables out for 8-byte
    // pointers.
    if (lib.syskind != SYS_WIN32 && lib.syskind != SYS_WIN64)
      fail("input is neither a SYS_WIN32 nor a SYS_WIN64 type library");

    Bstr name, doc, helpFile;
    DWORD helpContext = 0;
    check(src_->GetDocumentation(-1, name.put(), doc.put(), &helpContext, helpFile.put()),
          "ITypeLib::GetDocumentation");
    // Stops instead of dropping the text silently; name is the one string carried over.
    if (*doc.c_str() || *helpFile.c_str() || helpContext)
      fail("input library carries help text, which the writer does not copy");

    check(CreateTypeLib2(lib.syskind, outPath_, dst_.GetAddressOf()), "CreateTypeLib2", outPath_);
    check(dst_->SetName(const_cast<LPOLESTR>(name.c_str())), "ICreateTypeLib2::SetName");
    check(dst_->SetGuid(lib.guid), "ICreateTypeLib2::SetGuid");
    check(dst_->SetVersion(lib.wMajorVerNum, lib.wMinorVerNum), "ICreateTypeLib2::SetVersion");
    check(dst_->SetLcid(lib.lcid), "ICreateTypeLib2::SetLcid");
    // FHASDISKIMAGE describes the loaded file, not the library. widl's custom data (its
    // version and a time stamp) is left behind on purpose.
    check(dst_->SetLibFlags(lib.wLibFlags & ~LIBFLAG_FHASDISKIMAGE), "ICreateTypeLib2::SetLibFlags");

    // IDispatch's description comes from the standard OLE library; fillInterface makes it the base
    // of the output interfaces.
    ComPtr<ITypeLib> stdole;
    check(LoadTypeLib(L"stdole2.tlb", stdole.GetAddressOf()), "LoadTypeLib", L"stdole2.tlb");
    check(stdole->GetTypeInfoOfGuid(IID_IDispatch, dispatch_.GetAddressOf()),
          "ITypeLib::GetTypeInfoOfGuid(IID_IDispatch)");
  }

  // The output's reference for a type the source references from `from`.
  HREFTYPE mapRef(ITypeInfo* from, HREFTYPE href, UINT slot) {
    const wchar_t* subject = kOrder[slot].name;
    // An HREFTYPE has meaning just within the type info that issued it, so the number cannot be
    // copied. It is resolved to a type description, and the output type then issues its own number
    // for that.
    ComPtr<ITypeInfo> ref;
    check(from->GetRefTypeInfo(href, ref.GetAddressOf()), "ITypeInfo::GetRefTypeInfo", subject);
    ComPtr<ITypeLib> container;
    UINT index = 0;
    check(ref->GetContainingTypeLib(container.GetAddressOf(), &index), "ITypeInfo::GetContainingTypeLib", subject);
    ITypeInfo* target = ref.Get();
    // A type of the input library is replaced by its output counterpart, found by name; otherwise
    // the output would refer back to the input. Types from other libraries are referenced as they
    // are.
    if (IsEqualGUID(libGuid(container.Get()), srcGuid_)) {
      const UINT local = orderIndex(typeName(ref.Get()));
      if (local == kCount) fail("%ls references a type outside the order list", subject);
      target = types_[local].info.Get();
    }
    HREFTYPE out = 0;
    check(types_[slot].create->AddRefTypeInfo(target, &out), "ICreateTypeInfo::AddRefTypeInfo", subject);
    return out;
  }

  // Deep copy of a source type description with its references remapped; nodes live in
  // typeDescs_ until the function has been added.
  TYPEDESC mapTypeDesc(ITypeInfo* from, const TYPEDESC& td, UINT slot) {
    // Plain types are finished with this copy. For a pointer to a pointer to an interface, the
    // recursion remaps the interface first, stores it as a node, stores the inner pointer as a
    // second node aimed at it, and returns the outer pointer by value.
    TYPEDESC out = td;
    switch (td.vt) {
      case VT_PTR:
      case VT_SAFEARRAY:
        // The recursive call has finished its own pushes before this one, so back() is this
        // level's node. A deque keeps its elements in place on push_back; a vector could move them
        // and leave earlier lptdesc pointers dangling.
        typeDescs_.push_back(mapTypeDesc(from, *td.lptdesc, slot));
        out.lptdesc = &typeDescs_.back();
        break;
      case VT_USERDEFINED: out.hreftype = mapRef(from, td.hreftype, slot); break;
      // No break is needed: fail does not return.
      case VT_CARRAY: fail("%ls uses a C array, which the writer does not copy", kOrder[slot].name);
      default: break;
    }
    return out;
  }

  // Copies GUID, version and alignment from `view`: the vtable half for an interface, the source
  // type itself for a coclass.
  void setIdentity(UINT slot, ITypeInfo* view) {
    Type& t = types_[slot];
    const wchar_t* name = kOrder[slot].name;
    TypeAttr attr(view, name);
    check(t.create->SetGuid(attr->guid), "ICreateTypeInfo::SetGuid", name);
    check(t.create->SetVersion(attr->wMajorVerNum, attr->wMinorVerNum), "ICreateTypeInfo::SetVersion", name);
    // Pointer alignment: 4 in a 32-bit library, 8 in a 64-bit one.
    check(t.create->SetAlignment(attr->cbAlignment), "ICreateTypeInfo::SetAlignment", name);
  }

  // After the impl types: wine's AddImplType adds FDISPATCHABLE to a coclass whose interface
  // has type reference 0 (it compares it with the IDispatch import reference sans low bits).
  void setTypeFlags(UINT slot, ITypeInfo* view) {
    const wchar_t* name = kOrder[slot].name;
    TypeAttr attr(view, name);
    check(types_[slot].create->SetTypeFlags(attr->wTypeFlags), "ICreateTypeInfo::SetTypeFlags", name);
  }

  void fillInterface(UINT slot) {
    Type& t = types_[slot];
    const wchar_t* name = kOrder[slot].name;
    // The vtable half is the view whose single base is IDispatch, and it matches the
    // TKIND_INTERFACE the output type was created as.
    ComPtr<ITypeInfo> view = vtableView(t.src.Get(), name);
    setIdentity(slot, view.Get());

    HREFTYPE base = 0;
    check(t.create->AddRefTypeInfo(dispatch_.Get(), &base), "AddRefTypeInfo(IDispatch)", name);
    check(t.create->AddImplType(0, base), "ICreateTypeInfo::AddImplType", name);
    setTypeFlags(slot, view.Get());

    TypeAttr attr(view.Get(), name);
    HREFTYPE srcBase = 0;
    ComPtr<ITypeInfo> srcBaseInfo;
    // The output has already been given IDispatch as its base; this confirms that the input
    // agrees. The operands run in order, so srcBaseInfo is set by the time its GUID is read. A
    // failure here comes before SaveAllChanges.
    if (attr->cImplTypes != 1 || FAILED(view->GetRefTypeOfImplType(0, &srcBase)) ||
        FAILED(view->GetRefTypeInfo(srcBase, srcBaseInfo.GetAddressOf())) ||
        !IsEqualGUID(TypeAttr(srcBaseInfo.Get(), name)->guid, IID_IDispatch))
      fail("input interface %ls does not derive from IDispatch alone", name);
    // The source index is reused as the output index, which keeps the methods, and so their vtable
    // slots, in order.
    for (UINT i = 0; i < attr->cFuncs; ++i) copyFunc(slot, view.Get(), i);
  }

  void copyFunc(UINT slot, ITypeInfo* view, UINT index) {
    const wchar_t* name = kOrder[slot].name;
    FuncDesc src(view, index, name);
    requireNoDocs(view, src->memid, name);

    // A shallow copy: the type descriptions and the parameter array are replaced below, but other
    // pointers, such as those to default values, still lead into src, which must live until
    // AddFuncDesc returns.
    FUNCDESC fd = src.get();
    fd.oVft = 0;  // the layout assigns the slots in order
    // Cleared once per function, before the return type: the nodes of the return type and of all
    // parameters must exist together when AddFuncDesc reads them.
    typeDescs_.clear();
    fd.elemdescFunc.tdesc = mapTypeDesc(view, src->elemdescFunc.tdesc, slot);
    std::vector<ELEMDESC> params(src->lprgelemdescParam, src->lprgelemdescParam + src->cParams);
    for (ELEMDESC& p : params) p.tdesc = mapTypeDesc(view, p.tdesc, slot);
    fd.lprgelemdescParam = params.data();
    check(types_[slot].create->AddFuncDesc(index, &fd), "ICreateTypeInfo::AddFuncDesc", name);

    // Names are looked up by member id, so property accessors after the first get the first
    // one's names; a put or putref names all but its last (right-hand side) parameter.
    std::vector<BSTR> names(src->cParams + 1, nullptr);
    UINT count = 0;
    check(view->GetNames(src->memid, names.data(), static_cast<UINT>(names.size()), &count), "ITypeInfo::GetNames",
          name);
    // One name for the member plus one per parameter, less the right-hand side of a put. A method
    // with 2 parameters allows 3 names; a put with an index and a value also has 2 parameters but
    // allows 2, the member and the index.
    const UINT limit = (src->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF))
                           ? static_cast<UINT>(src->cParams)
                           : static_cast<UINT>(src->cParams) + 1;
    if (count == 0) fail("%ls function %u has no name", name, index);
    // The smaller number wins, since GetNames may return fewer names than the limit. The result is
    // kept until the strings are freed; unfilled slots are null, which SysFreeString accepts.
    const HRESULT hr = types_[slot].create->SetFuncAndParamNames(index, names.data(), count < limit ? count : limit);
    for (BSTR n : names) SysFreeString(n);
    check(hr, "ICreateTypeInfo::SetFuncAndParamNames", name);
  }

  void fillCoClass(UINT slot) {
    Type& t = types_[slot];
    const wchar_t* name = kOrder[slot].name;
    setIdentity(slot, t.src.Get());
    TypeAttr attr(t.src.Get(), name);
    for (UINT i = 0; i < attr->cImplTypes; ++i) {
      HREFTYPE href = 0;
      check(t.src->GetRefTypeOfImplType(i, &href), "ITypeInfo::GetRefTypeOfImplType", name);
      INT flags = 0;
      check(t.src->GetImplTypeFlags(i, &flags), "ITypeInfo::GetImplTypeFlags", name);
      // The interface is added through mapRef, so the coclass points at the output's copy of it.
      // The flags, which mark an interface as default or source, can be set just after entry i
      // exists.
      check(t.create->AddImplType(i, mapRef(t.src.Get(), href, slot)), "ICreateTypeInfo::AddImplType", name);
      check(t.create->SetImplTypeFlags(i, flags), "ICreateTypeInfo::SetImplTypeFlags", name);
    }
    setTypeFlags(slot, t.src.Get());
  }

  // Reloads the output: order, kinds, duality, flags and member counts against the input.
  void verify() {
    ComPtr<ITypeLib> out;
    check(LoadTypeLibEx(outPath_, REGKIND_NONE, out.GetAddressOf()), "LoadTypeLibEx(output)", outPath_);
    if (out->GetTypeInfoCount() != kCount) fail("output holds %u types, expected %u", out->GetTypeInfoCount(), kCount);
    for (UINT i = 0; i < kCount; ++i) {
      const wchar_t* name = kOrder[i].name;
      ComPtr<ITypeInfo> ti;
      check(out->GetTypeInfo(i, ti.GetAddressOf()), "ITypeLib::GetTypeInfo(output)", name);
      if (typeName(ti.Get()) != name) fail("output type %u is %ls, expected %ls", i, typeName(ti.Get()).c_str(), name);
      // For an interface this compares the dispatch view; the vtable half has its own attributes
      // and is compared separately below.
      compare(ti.Get(), types_[i].src.Get(), name);
      if (kOrder[i].kind == Kind::Interface) {
        TypeAttr attr(ti.Get(), name);
        // The type was created as TKIND_INTERFACE; with the dual flag set, a reloaded library
        // presents it as TKIND_DISPATCH.
        if (attr->typekind != TKIND_DISPATCH || !(attr->wTypeFlags & TYPEFLAG_FDUAL))
          fail("output interface %ls is not dual", name);
        ComPtr<ITypeInfo> got = vtableView(ti.Get(), name);
        ComPtr<ITypeInfo> want = vtableView(types_[i].src.Get(), name);
        if (TypeAttr(got.Get(), name)->typekind != TKIND_INTERFACE)
          fail("output interface %ls has no vtable part", name);
        compare(got.Get(), want.Get(), name);
      } else {
        compareImplTypes(ti.Get(), types_[i].src.Get(), name);
      }
    }
  }

  static void compareImplTypes(ITypeInfo* got, ITypeInfo* want, const wchar_t* name) {
    // The input's count serves for both sides, because compare() has already found the two counts
    // equal.
    const UINT count = TypeAttr(want, name)->cImplTypes;
    for (UINT i = 0; i < count; ++i) {
      HREFTYPE g = 0, w = 0;
      INT gFlags = 0, wFlags = 0;
      check(got->GetRefTypeOfImplType(i, &g), "ITypeInfo::GetRefTypeOfImplType(output)", name);
      check(want->GetRefTypeOfImplType(i, &w), "ITypeInfo::GetRefTypeOfImplType", name);
      check(got->GetImplTypeFlags(i, &gFlags), "ITypeInfo::GetImplTypeFlags(output)", name);
      check(want->GetImplTypeFlags(i, &wFlags), "ITypeInfo::GetImplTypeFlags", name);
      ComPtr<ITypeInfo> gRef, wRef;
      check(got->GetRefTypeInfo(g, gRef.GetAddressOf()), "ITypeInfo::GetRefTypeInfo(output)", name);
      check(want->GetRefTypeInfo(w, wRef.GetAddressOf()), "ITypeInfo::GetRefTypeInfo", name);
      // The reference numbers g and w belong to different libraries and may differ, so the types
      // behind them are compared by name.
      if (gFlags != wFlags || typeName(gRef.Get()) != typeName(wRef.Get()))
        fail("output coclass %ls differs from the input in impl type %u", name, i);
    }
  }

  static void compare(ITypeInfo* got, ITypeInfo* want, const wchar_t* name) {
    // cbSizeVft also tests the layout. In a vtable view, 3 methods after IDispatch's 7 make 10
    // slots: 40 bytes with 4-byte pointers, 80 with 8-byte ones.
    TypeAttr g(got, name), w(want, name);
    if (g->typekind != w->typekind || !IsEqualGUID(g->guid, w->guid) || g->wTypeFlags != w->wTypeFlags ||
        g->wMajorVerNum != w->wMajorVerNum || g->wMinorVerNum != w->wMinorVerNum || g->cFuncs != w->cFuncs ||
        g->cVars != w->cVars || g->cImplTypes != w->cImplTypes || g->cbSizeVft != w->cbSizeVft)
      fail(
          "output type %ls (kind %d) differs from the input: flags 0x%x/0x%x, %u/%u funcs, "
          "%u/%u impl types, vft %u/%u",
          name, g->typekind, g->wTypeFlags, w->wTypeFlags, g->cFuncs, w->cFuncs, g->cImplTypes, w->cImplTypes,
          g->cbSizeVft, w->cbSizeVft);
  }

  // Borrowed from the caller, and read again by verify(), so the string must outlive the writer.
  const wchar_t* outPath_;
  ComPtr<ITypeLib> src_;
  GUID srcGuid_{};
  ComPtr<ICreateTypeLib2> dst_;
  ComPtr<ITypeInfo> dispatch_;
  // Indexed like kOrder. matchSource() sets src; run() sets the other three and empties them after
  // the save.
  Type types_[kCount];
  // Scratch nodes for the function being copied, pointed to by its FUNCDESC and parameters.
  std::deque<TYPEDESC> typeDescs_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  tool::g_name = "typelib_writer";
  if (argc != 3) {
    std::fputs("usage: typelib_writer <in.tlb> <out.tlb>\n", stderr);
    return 2;
  }
  // Returning from run() means the saved file passed verify(), as failures exit with status 1 from
  // within.
  Writer(argv[1], argv[2]).run();
  return 0;
}

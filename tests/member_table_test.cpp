// The late-binding member tables and the description of the IDL they are made from
// (Tarvenix_members.h), held against the type library embedded in Tarvenix.dll, which widl made from
// the same IDL on its own reading of it.
//  - Each table, in both directions: every member an interface declares has exactly one table entry
//    and every table entry exactly one declared member, and the two agree on name, DISPID, kind,
//    parameter names, the parameters a caller passes, which of them may be omitted and with what
//    default, and whether the member hands back a result. Members are read from the vtable side of
//    each dual interface, whose declarations are the slots the table's thunks call.
//  - Each member's description beside it: the type of every parameter and of the result, by value
//    or by reference, the class whose interface an object parameter takes, [in, out] and
//    [optional], as the fuzzer and the table's compile-time checks read them.
//  - The classes: the library's identity, and the types in the order of the class table, each
//    interface right before its class, with the identifiers and ProgID the class table registers.
#include "tests/support.h"

#include <cwchar>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "frame/dispatch.h"
#include "linear/queue.h"
#include "linear/queue_dbl.h"
#include "linear/queue_dbl_item.h"
#include "linear/stack.h"
#include "trees/heap.h"
#include "trees/heap2.h"
#include "trees/heap_node.h"
#include "trees/heap_node2.h"
#include "Tarvenix_members.h"

namespace test {
namespace {

std::string narrow(const wchar_t* s) {
  if (!s) return "(null)";
  std::string out;
  for (; *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

struct Case {
  std::string interface_name;
  const frame::MemberTable* table;
  const idl::ClassInfo* declared;
};

template <class... C>
std::vector<Case> cases_of(idl::ClassList<C...>) {
  return {Case{narrow(C::interface_name), &C::Implementation::members, &idl::kClasses[C::index]}...};
}

const std::vector<Case> kCases = cases_of(idl::Classes{});

void PrintTo(const Case& c, std::ostream* os) { *os << c.interface_name; }

const char* kind_text(WORD kind) {
  switch (kind) {
    case DISPATCH_METHOD: return "method";
    case DISPATCH_PROPERTYGET: return "propget";
    case DISPATCH_PROPERTYPUT: return "propput";
    case DISPATCH_PROPERTYPUTREF: return "propputref";
    default: return "unknown kind";
  }
}

WORD kind_of(INVOKEKIND k) {
  switch (k) {
    case INVOKE_FUNC: return DISPATCH_METHOD;
    case INVOKE_PROPERTYGET: return DISPATCH_PROPERTYGET;
    case INVOKE_PROPERTYPUT: return DISPATCH_PROPERTYPUT;
    case INVOKE_PROPERTYPUTREF: return DISPATCH_PROPERTYPUTREF;
  }
  return 0;
}

struct Names {
  std::vector<BSTR> v;
  UINT count = 0;
  explicit Names(UINT capacity) : v(capacity, nullptr) {}
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;
  ~Names() {
    for (BSTR b : v) SysFreeString(b);
  }
};

// A declared type as the description states it: the VARTYPE a caller passes (VT_DISPATCH for any
// object), the pointers that lead to it (beyond an object's own), and a typed object's interface.
struct Shape {
  VARTYPE vt = VT_EMPTY;
  int refs = 0;
  std::wstring interface_name;  // empty for IDispatch and for values
};

Shape shape_of(ITypeInfo* ti, const TYPEDESC& td) {
  Shape s;
  const TYPEDESC* t = &td;
  for (; t->vt == VT_PTR; t = t->lptdesc) ++s.refs;
  s.vt = t->vt;
  if (t->vt == VT_USERDEFINED) {
    s.vt = VT_DISPATCH;
    --s.refs;  // the object's own pointer
    ComPtr<ITypeInfo> ref;
    BSTR name = nullptr;
    if (SUCCEEDED(ti->GetRefTypeInfo(t->hreftype, ref.GetAddressOf())) &&
        SUCCEEDED(ref->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) && name) {
      s.interface_name = name;
    }
    SysFreeString(name);
  }
  return s;
}

// A parameter a caller passes, as declared.
struct Param {
  std::wstring name;  // from GetNames; empty where it names none
  Shape shape;
  USHORT flags = 0;
  bool has_default = false;
  VARTYPE default_vt = VT_EMPTY;
  HRESULT default_hr = S_OK;  // of reading the default as a number
  double default_value = 0;
};

// One member the interface declares, as the table has to describe it.
struct Declared {
  std::string where;  // interface, member, kind and DISPID, for the messages
  std::wstring name;
  DISPID id = 0;
  WORD kind = 0;
  unsigned slot_arity = 0;  // the slot's parameters, its result included
  std::vector<Param> params;
  bool result = false;            // a [retval] parameter
  Shape result_shape;             // its type
  bool method_shares_id = false;  // a method and another member hold the same DISPID
};

// Reads every member the interface itself declares (IUnknown's and IDispatch's slots excluded).
void read_members(ITypeInfo* ti, const char* interface_name, std::vector<Declared>* out) {
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
  const UINT funcs = attr->cFuncs;
  ti->ReleaseTypeAttr(attr);
  constexpr SHORT kInherited = static_cast<SHORT>(7 * sizeof(void*));
  for (UINT f = 0; f < funcs; ++f) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(ti->GetFuncDesc(f, &fd), S_OK);
    if (fd->oVft < kInherited) {
      ti->ReleaseFuncDesc(fd);
      continue;
    }
    Declared d;
    d.id = fd->memid;
    d.kind = kind_of(fd->invkind);
    d.slot_arity = static_cast<unsigned>(fd->cParams);
    Names names(static_cast<UINT>(fd->cParams) + 1);
    EXPECT_EQ(ti->GetNames(fd->memid, names.v.data(), static_cast<UINT>(names.v.size()), &names.count), S_OK);
    if (names.count) d.name = names.v[0];
    d.where = std::string(interface_name) + "." + narrow(d.name.c_str()) + " (" + kind_text(d.kind) + ", DISPID " +
              std::to_string(d.id) + ")";
    for (SHORT p = 0; p < fd->cParams; ++p) {
      const PARAMDESC& pd = fd->lprgelemdescParam[p].paramdesc;
      if (pd.wParamFlags & PARAMFLAG_FRETVAL) {
        EXPECT_EQ(p, fd->cParams - 1) << d.where << ": the [retval] parameter is not the last";
        d.result = true;
        d.result_shape = shape_of(ti, fd->lprgelemdescParam[p].tdesc);
        continue;
      }
      Param param;
      param.shape = shape_of(ti, fd->lprgelemdescParam[p].tdesc);
      param.flags = pd.wParamFlags;
      if (static_cast<UINT>(p) + 1 < names.count) param.name = names.v[p + 1];
      if ((pd.wParamFlags & PARAMFLAG_FHASDEFAULT) && pd.pparamdescex) {
        VARIANT& def = pd.pparamdescex->varDefaultValue;
        param.has_default = true;
        param.default_vt = V_VT(&def);
        VARIANT number;
        VariantInit(&number);
        param.default_hr = VariantChangeType(&number, &def, 0, VT_R8);
        if (SUCCEEDED(param.default_hr)) param.default_value = V_R8(&number);
        VariantClear(&number);
      }
      d.params.push_back(std::move(param));
    }
    out->push_back(std::move(d));
    ti->ReleaseFuncDesc(fd);
  }
  // GetNames answers by DISPID with the names of the first member holding it: the parameter
  // names read for a method are its own only when nothing else holds its DISPID.
  for (Declared& d : *out) {
    for (const Declared& other : *out) {
      if (&other != &d && other.id == d.id && (d.kind == DISPATCH_METHOD || other.kind == DISPATCH_METHOD)) {
        d.method_shares_id = true;
      }
    }
  }
}

// Everything one table entry says about its member against the declaration.
void compare(const Declared& d, const frame::Member& m) {
  const std::string& where = d.where;
  EXPECT_EQ(std::wcscmp(m.name ? m.name : L"", d.name.c_str()), 0)
      << where << ": the table spells the name \"" << narrow(m.name) << "\"";

  const unsigned passed = static_cast<unsigned>(d.params.size());
  EXPECT_EQ(m.params, passed) << where << ": parameters a caller passes";

  // An entry records no result flag of its own: a thunk with a result binds the slot's last
  // parameter to it, and the entry's parameter count is the slot's arity less that one. The
  // slot overrides the very declaration read here, so its arity is the declared count.
  const bool table_result = m.params + 1u == d.slot_arity;
  if (m.params == d.slot_arity || table_result) {
    EXPECT_EQ(table_result, d.result)
        << where
        << (d.result ? ": the type library hands back a result, the table entry none"
                     : ": the table entry hands back a result the type library does not declare");
  }

  unsigned required = 0;
  for (const Param& p : d.params) required += (p.flags & PARAMFLAG_FOPT) ? 0 : 1;
  EXPECT_EQ(m.required, required) << where << ": parameters that may not be omitted";

  for (unsigned i = 0; i < passed; ++i) {
    const Param& p = d.params[i];
    const bool optional = (p.flags & PARAMFLAG_FOPT) != 0;
    // The table can say only "the first `required` are required, the rest optional".
    EXPECT_EQ(optional, i >= m.required) << where << ": parameter " << i
                                         << (optional ? " is optional in the type library, required in the table"
                                                      : " is required in the type library, optional in the table");
    if (!optional) continue;
    if (!p.has_default) {
      ADD_FAILURE() << where << ": optional parameter " << i << " declares no default, but the table gives it "
                    << m.default_value;
    } else if (FAILED(p.default_hr)) {
      ADD_FAILURE() << where << ": the default of parameter " << i << " (vt " << p.default_vt
                    << ") is no number the table could hold";
    } else {
      EXPECT_EQ(p.default_value, static_cast<double>(m.default_value)) << where << ": default of parameter " << i;
    }
  }

  // A property put takes its one value by position: the table holds no names for it, and
  // names past the parameters would be ones the type library does not have.
  const bool put = d.kind == DISPATCH_PROPERTYPUT || d.kind == DISPATCH_PROPERTYPUTREF;
  EXPECT_FALSE(d.method_shares_id) << where << ": a method shares its DISPID with another member";
  for (unsigned i = 0; i < frame::kMaxParams; ++i) {
    const wchar_t* mine = m.param_names[i];
    if (put || i >= passed) {
      EXPECT_EQ(mine, nullptr) << where << ": the table names parameter " << i << " \"" << narrow(mine)
                               << "\", which the type library does not";
      continue;
    }
    EXPECT_EQ(std::wcscmp(mine ? mine : L"", d.params[i].name.c_str()), 0)
        << where << ": parameter " << i << " is \"" << narrow(d.params[i].name.c_str()) << "\", the table says \""
        << narrow(mine) << "\"";
  }
}

// The class whose interface is `interface_name`: its index in the description, or -2 for none.
int class_of(const std::wstring& interface_name) {
  if (interface_name.empty()) return -1;
  for (std::size_t i = 0; i < idl::kClassCount; ++i) {
    if (interface_name == idl::kClasses[i].interface_name) return static_cast<int>(i);
  }
  return -2;
}

// What the description says of a member's parameters and result against the declaration.
void compare_description(const Declared& d, const idl::Member& row) {
  const std::string& where = d.where;
  ASSERT_EQ(row.count, d.params.size()) << where << ": parameters in the description";
  for (unsigned i = 0; i < row.count; ++i) {
    const Param& p = d.params[i];
    const idl::Param& q = row.params[i];
    const std::string at = where + ": parameter " + std::to_string(i) + " (" + narrow(q.name) + ")";
    EXPECT_EQ(q.type, p.shape.vt) << at << ": the type a caller passes";
    EXPECT_TRUE(p.shape.refs == 0 || p.shape.refs == 1) << at << ": " << p.shape.refs << " pointers";
    EXPECT_EQ(q.by_ref, p.shape.refs == 1) << at << ": taken by reference";
    EXPECT_EQ(q.object_class, class_of(p.shape.interface_name))
        << at << ": the class of the object it takes (interface \"" << narrow(p.shape.interface_name.c_str()) << "\")";
    EXPECT_EQ(q.out, (p.flags & PARAMFLAG_FOUT) != 0) << at << ": [out]";
    EXPECT_EQ(q.optional, (p.flags & PARAMFLAG_FOPT) != 0) << at << ": [optional]";
  }
  if (d.result) {
    EXPECT_EQ(row.result, d.result_shape.vt) << where << ": the type of the result";
    EXPECT_EQ(d.result_shape.refs, 1) << where << ": the [retval] parameter is not a pointer to the result";
  } else {
    EXPECT_EQ(row.result, VT_EMPTY) << where << ": the description gives a result the type library does not";
  }
}

class TypeLibraryTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(LoadTypeLibEx(dll_path().c_str(), REGKIND_NONE, lib_.GetAddressOf()), S_OK)
        << "the type library of " << narrow(dll_path().c_str());
  }

  // The vtable side of the dual interface `iid`.
  void vtable_side(REFIID iid, ComPtr<ITypeInfo>* out) {
    ComPtr<ITypeInfo> ti;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(iid, ti.GetAddressOf()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
    const TYPEKIND kind = attr->typekind;
    ti->ReleaseTypeAttr(attr);
    if (kind == TKIND_DISPATCH) {
      HREFTYPE ref = 0;
      ASSERT_EQ(ti->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK) << "not a dual interface";
      ComPtr<ITypeInfo> partner;
      ASSERT_EQ(ti->GetRefTypeInfo(ref, partner.GetAddressOf()), S_OK);
      ti = partner;
    }
    ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
    const TYPEKIND side = attr->typekind;
    ti->ReleaseTypeAttr(attr);
    ASSERT_EQ(side, TKIND_INTERFACE);
    *out = ti;
  }

  ComPtr<ITypeLib> lib_;
};

class MemberTableTest : public TypeLibraryTest, public ::testing::WithParamInterface<Case> {};

TEST_P(MemberTableTest, AgreesWithTheTypeLibraryBothWays) {
  const Case& c = GetParam();
  ComPtr<ITypeInfo> ti;
  ASSERT_NO_FATAL_FAILURE(vtable_side(*c.table->iid, &ti));
  BSTR interface_name = nullptr;
  ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &interface_name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(narrow(interface_name), c.interface_name) << "the interface of the table's identifier";
  SysFreeString(interface_name);

  std::vector<Declared> declared;
  ASSERT_NO_FATAL_FAILURE(read_members(ti.Get(), c.interface_name.c_str(), &declared));
  EXPECT_FALSE(declared.empty());
  EXPECT_EQ(c.table->count, c.declared->member_count) << "rows of the table and of the description";

  const frame::Member* const begin = c.table->members;
  const frame::Member* const end = begin + c.table->count;
  for (const Declared& d : declared) {
    std::vector<const frame::Member*> entries;
    for (const frame::Member* m = begin; m != end; ++m) {
      if (m->id == d.id && m->kind == d.kind) entries.push_back(m);
    }
    EXPECT_EQ(entries.size(), 1u) << d.where << ": table entries for this member";
    if (entries.size() == 1) compare(d, *entries[0]);
    std::vector<const idl::Member*> rows;
    for (std::size_t i = 0; i < c.declared->member_count; ++i) {
      const idl::Member& row = c.declared->members[i];
      if (row.id == d.id && row.kind == d.kind) rows.push_back(&row);
    }
    EXPECT_EQ(rows.size(), 1u) << d.where << ": rows of the description for this member";
    if (rows.size() == 1) compare_description(d, *rows[0]);
  }
  for (const frame::Member* m = begin; m != end; ++m) {
    unsigned matches = 0;
    for (const Declared& d : declared) matches += d.id == m->id && d.kind == m->kind ? 1 : 0;
    EXPECT_EQ(matches, 1u) << c.interface_name << "." << narrow(m->name) << " (" << kind_text(m->kind) << ", DISPID "
                           << m->id << "): declared members for this table entry";
  }
}

INSTANTIATE_TEST_SUITE_P(Interfaces, MemberTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.interface_name.substr(1);
                         });

// Each interface of the type library is one of the cases above, with a table of its own.
TEST_F(TypeLibraryTest, EveryInterfaceHasOneMemberTable) {
  const UINT types = lib_->GetTypeInfoCount();
  for (UINT t = 0; t < types; ++t) {
    TYPEKIND kind;
    ASSERT_EQ(lib_->GetTypeInfoType(t, &kind), S_OK);
    if (kind != TKIND_DISPATCH && kind != TKIND_INTERFACE) continue;
    ComPtr<ITypeInfo> ti;
    ASSERT_EQ(lib_->GetTypeInfo(t, ti.GetAddressOf()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
    const GUID iid = attr->guid;
    ti->ReleaseTypeAttr(attr);
    BSTR name = nullptr;
    ASSERT_EQ(lib_->GetDocumentation(static_cast<INT>(t), &name, nullptr, nullptr, nullptr), S_OK);
    unsigned tables = 0;
    for (const Case& c : kCases) tables += IsEqualGUID(*c.table->iid, iid) ? 1 : 0;
    EXPECT_EQ(tables, 1u) << narrow(name) << ": member tables for this interface";
    SysFreeString(name);
  }
}

// The classes of the description are the type library's, in its order: each interface right
// before its class, with the identifiers, and the ProgID (the library's name and the class's) that
// the class table registers; the library itself is the one the description names.
TEST_F(TypeLibraryTest, ClassesStandInTheTypeLibrarysOrder) {
  TLIBATTR* lib = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&lib), S_OK);
  EXPECT_TRUE(IsEqualGUID(lib->guid, *idl::kLibraryId)) << "the library's identifier";
  EXPECT_EQ(lib->wMajorVerNum, idl::kLibraryMajor);
  EXPECT_EQ(lib->wMinorVerNum, idl::kLibraryMinor);
  EXPECT_EQ(lib->lcid, idl::kLibraryLcid);
  lib_->ReleaseTLibAttr(lib);
  BSTR library = nullptr;
  ASSERT_EQ(lib_->GetDocumentation(-1, &library, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(narrow(library), narrow(idl::kLibraryName));

  ASSERT_EQ(lib_->GetTypeInfoCount(), 2 * idl::kClassCount);
  for (UINT i = 0; i < idl::kClassCount; ++i) {
    const idl::ClassInfo& c = idl::kClasses[i];
    const std::string where = narrow(c.name);
    EXPECT_EQ(narrow(c.prog_id), narrow(library) + "." + where) << where << ": the ProgID";
    for (UINT half = 0; half < 2; ++half) {
      const UINT t = 2 * i + half;
      ComPtr<ITypeInfo> ti;
      ASSERT_EQ(lib_->GetTypeInfo(t, ti.GetAddressOf()), S_OK);
      BSTR name = nullptr;
      ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
      TYPEATTR* attr = nullptr;
      ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
      if (half == 0) {
        EXPECT_EQ(narrow(name), narrow(c.interface_name)) << "type " << t;
        EXPECT_EQ(attr->typekind, TKIND_DISPATCH) << where << ": its interface is no dual interface";
        EXPECT_TRUE(IsEqualGUID(attr->guid, *c.iid)) << where << ": the interface's identifier";
      } else {
        EXPECT_EQ(narrow(name), where) << "type " << t;
        EXPECT_EQ(attr->typekind, TKIND_COCLASS) << where;
        EXPECT_TRUE(IsEqualGUID(attr->guid, *c.clsid)) << where << ": the class's identifier";
        EXPECT_EQ(attr->cImplTypes, 1) << where;
        HREFTYPE ref = 0;
        ComPtr<ITypeInfo> itf;
        BSTR itf_name = nullptr;
        INT flags = 0;
        EXPECT_EQ(ti->GetImplTypeFlags(0, &flags), S_OK);
        EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT) << where << ": its interface is not its [default] one";
        if (SUCCEEDED(ti->GetRefTypeOfImplType(0, &ref)) && SUCCEEDED(ti->GetRefTypeInfo(ref, itf.GetAddressOf())) &&
            SUCCEEDED(itf->GetDocumentation(MEMBERID_NIL, &itf_name, nullptr, nullptr, nullptr))) {
          EXPECT_EQ(narrow(itf_name), narrow(c.interface_name)) << where << ": its interface";
        } else {
          ADD_FAILURE() << where << ": its interface cannot be read";
        }
        SysFreeString(itf_name);
      }
      ti->ReleaseTypeAttr(attr);
      SysFreeString(name);
    }
  }
  SysFreeString(library);
}

}  // namespace
}  // namespace test

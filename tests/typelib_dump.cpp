// typelib_dump: prints every fact a type library exposes through oleaut32, one per line, in a
// stable order, so two libraries can be compared with diff.
//
// Usage: typelib_dump <file.tlb|file.dll>    (a DLL is read from its TYPELIB resource 1)
// Exit status 0, or 1 with a message on stderr when any oleaut32 call fails.

#include <windows.h>
#include <oleauto.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "toolkit/bstr.h"
#include "toolkit/com_ptr.h"
#include "tools/tool_errors.h"

namespace {

using tool::check;
using tool::fail;
using toolkit::Bstr;
using toolkit::ComPtr;

// ASCII rendering: printable characters as they are, everything else (and '\' and '"') escaped.
std::string ascii(const wchar_t* s) {
  std::string out;
  for (; s && *s; ++s) {
    const unsigned c = static_cast<unsigned short>(*s);
    // Escaping the backslash itself keeps the output unambiguous: a literal backslash followed by
    // "u0041" prints with two backslashes and can't be mistaken for an escaped character. Escaping
    // the quote does the same for the closing delimiter that quoted() adds.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // Needs 7 bytes: backslash, 'u', four hex digits and the terminator. The cast to unsigned
      // short above caps c at 0xFFFF, so %04X can't grow past four digits.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    }
  }
  return out;
}

// Null and empty strings both print as "", so the dump doesn't distinguish a missing help string
// from an empty one.
std::string quoted(const wchar_t* s) { return '"' + ascii(s) + '"'; }

std::string guidText(const GUID& g) {
  // The text takes 38 characters (32 hex digits, 4 dashes, 2 braces) plus the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Both parts are plain decimal without padding, so 1.1 and 1.10 stay distinct.
std::string version(WORD major, WORD minor) { return std::to_string(major) + "." + std::to_string(minor); }

// Zero-padded to eight digits so that equal values have equal text and columns line up. Signed ids
// are cast by the callers, which makes -1 appear as 0xFFFFFFFF.
std::string hex(unsigned long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", v);
  return buf;
}

// One bit and the text printed for it. The order of entries in a table is the order of names in
// the output, so reordering a table changes dumps of unchanged libraries.
struct Flag {
  unsigned long bit;
  const char* name;
};

// Symbolic flag set, "0" when empty; unknown bits trail as hex.
template <size_t N>
std::string flagText(unsigned long v, const Flag (&table)[N]) {
  // Each recognised bit is removed from v as its name is added, and whatever remains is the
  // unknown part. With kLibFlags, 0x15 gives FRESTRICTED for bit 1 and FHIDDEN for bit 4, leaving
  // 0x10, so the result is "FRESTRICTED|FHIDDEN|0x00000010".
  std::string out;
  for (const Flag& f : table) {
    if (v & f.bit) {
      if (!out.empty()) out += '|';
      out += f.name;
      v &= ~f.bit;
    }
  }
  // Bits without a table entry still reach the output, so two libraries that differ in such a bit
  // differ in the dump as well.
  if (v) {
    if (!out.empty()) out += '|';
    out += hex(v);
  }
  return out.empty() ? "0" : out;
}

const Flag kLibFlags[] = {{LIBFLAG_FRESTRICTED, "FRESTRICTED"},
                          {LIBFLAG_FCONTROL, "FCONTROL"},
                          {LIBFLAG_FHIDDEN, "FHIDDEN"},
                          {LIBFLAG_FHASDISKIMAGE, "FHASDISKIMAGE"}};

const Flag kTypeFlags[] = {{TYPEFLAG_FAPPOBJECT, "FAPPOBJECT"},
                           {TYPEFLAG_FCANCREATE, "FCANCREATE"},
                           {TYPEFLAG_FLICENSED, "FLICENSED"},
                           {TYPEFLAG_FPREDECLID, "FPREDECLID"},
                           {TYPEFLAG_FHIDDEN, "FHIDDEN"},
                           {TYPEFLAG_FCONTROL, "FCONTROL"},
                           {TYPEFLAG_FDUAL, "FDUAL"},
                           {TYPEFLAG_FNONEXTENSIBLE, "FNONEXTENSIBLE"},
                           {TYPEFLAG_FOLEAUTOMATION, "FOLEAUTOMATION"},
                           {TYPEFLAG_FRESTRICTED, "FRESTRICTED"},
                           {TYPEFLAG_FAGGREGATABLE, "FAGGREGATABLE"},
                           {TYPEFLAG_FREPLACEABLE, "FREPLACEABLE"},
                           {TYPEFLAG_FDISPATCHABLE, "FDISPATCHABLE"},
                           {TYPEFLAG_FREVERSEBIND, "FREVERSEBIND"},
                           {TYPEFLAG_FPROXY, "FPROXY"}};

const Flag kImplFlags[] = {{IMPLTYPEFLAG_FDEFAULT, "FDEFAULT"},
                           {IMPLTYPEFLAG_FSOURCE, "FSOURCE"},
                           {IMPLTYPEFLAG_FRESTRICTED, "FRESTRICTED"},
                           {IMPLTYPEFLAG_FDEFAULTVTABLE, "FDEFAULTVTABLE"}};

const Flag kFuncFlags[] = {{FUNCFLAG_FRESTRICTED, "FRESTRICTED"},
                           {FUNCFLAG_FSOURCE, "FSOURCE"},
                           {FUNCFLAG_FBINDABLE, "FBINDABLE"},
                           {FUNCFLAG_FREQUESTEDIT, "FREQUESTEDIT"},
                           {FUNCFLAG_FDISPLAYBIND, "FDISPLAYBIND"},
                           {FUNCFLAG_FDEFAULTBIND, "FDEFAULTBIND"},
                           {FUNCFLAG_FHIDDEN, "FHIDDEN"},
                           {FUNCFLAG_FUSESGETLASTERROR, "FUSESGETLASTERROR"},
                           {FUNCFLAG_FDEFAULTCOLLELEM, "FDEFAULTCOLLELEM"},
                           {FUNCFLAG_FUIDEFAULT, "FUIDEFAULT"},
                           {FUNCFLAG_FNONBROWSABLE, "FNONBROWSABLE"},
                           {FUNCFLAG_FREPLACEABLE, "FREPLACEABLE"},
                           {FUNCFLAG_FIMMEDIATEBIND, "FIMMEDIATEBIND"}};

const Flag kVarFlags[] = {{VARFLAG_FREADONLY, "FREADONLY"},
                          {VARFLAG_FSOURCE, "FSOURCE"},
                          {VARFLAG_FBINDABLE, "FBINDABLE"},
                          {VARFLAG_FREQUESTEDIT, "FREQUESTEDIT"},
                          {VARFLAG_FDISPLAYBIND, "FDISPLAYBIND"},
                          {VARFLAG_FDEFAULTBIND, "FDEFAULTBIND"},
                          {VARFLAG_FHIDDEN, "FHIDDEN"},
                          {VARFLAG_FRESTRICTED, "FRESTRICTED"},
                          {VARFLAG_FDEFAULTCOLLELEM, "FDEFAULTCOLLELEM"},
                          {VARFLAG_FUIDEFAULT, "FUIDEFAULT"},
                          {VARFLAG_FNONBROWSABLE, "FNONBROWSABLE"},
                          {VARFLAG_FREPLACEABLE, "FREPLACEABLE"},
                          {VARFLAG_FIMMEDIATEBIND, "FIMMEDIATEBIND"}};

// Shared by func() for parameters and by var() for the ELEMDESC of a variable, which carries the
// same PARAMDESC.
const Flag kParamFlags[] = {{PARAMFLAG_FIN, "FIN"},
                            {PARAMFLAG_FOUT, "FOUT"},
                            {PARAMFLAG_FLCID, "FLCID"},
                            {PARAMFLAG_FRETVAL, "FRETVAL"},
                            {PARAMFLAG_FOPT, "FOPT"},
                            {PARAMFLAG_FHASDEFAULT, "FHASDEFAULT"},
                            {PARAMFLAG_FHASCUSTDATA, "FHASCUSTDATA"}};

// The INVOKEKIND values are single bits (1, 2, 4, 8) rather than consecutive numbers, so func()
// formats them with flagText and not with enumText.
const Flag kInvokeKinds[] = {{INVOKE_FUNC, "INVOKE_FUNC"},
                             {INVOKE_PROPERTYGET, "INVOKE_PROPERTYGET"},
                             {INVOKE_PROPERTYPUT, "INVOKE_PROPERTYPUT"},
                             {INVOKE_PROPERTYPUTREF, "INVOKE_PROPERTYPUTREF"}};

// The position of a name in the list is its numeric value, so each list below has to follow the
// SDK's enumerator order from 0 without gaps. A value outside the list is kept as a number: 5
// against the five FUNCKIND names gives "unknown(5)".
std::string enumText(int v, std::initializer_list<const char*> names) {
  if (v >= 0 && static_cast<size_t>(v) < names.size()) return names.begin()[v];
  return "unknown(" + std::to_string(v) + ")";
}

std::string typeKindText(TYPEKIND k) {
  return enumText(k, {"TKIND_ENUM", "TKIND_RECORD", "TKIND_MODULE", "TKIND_INTERFACE", "TKIND_DISPATCH",
                      "TKIND_COCLASS", "TKIND_ALIAS", "TKIND_UNION"});
}

std::string sysKindText(SYSKIND k) { return enumText(k, {"SYS_WIN16", "SYS_WIN32", "SYS_MAC", "SYS_WIN64"}); }

std::string funcKindText(FUNCKIND k) {
  return enumText(k, {"FUNC_VIRTUAL", "FUNC_PUREVIRTUAL", "FUNC_NONVIRTUAL", "FUNC_STATIC", "FUNC_DISPATCH"});
}

// CC_PASCAL is a second SDK name for the value of CC_MSCPASCAL, so both print as the latter.
std::string callConvText(CALLCONV c) {
  return enumText(c, {"CC_FASTCALL", "CC_CDECL", "CC_MSCPASCAL", "CC_MACPASCAL", "CC_STDCALL", "CC_FPFASTCALL",
                      "CC_SYSCALL", "CC_MPWCDECL", "CC_MPWPASCAL"});
}

std::string varKindText(VARKIND k) {
  return enumText(k, {"VAR_PERINSTANCE", "VAR_STATIC", "VAR_CONST", "VAR_DISPATCH"});
}

// Splits the type into modifier bits and a base type. VT_BYREF|VT_BSTR (0x4008) first adds
// "VT_BYREF|", then the mask leaves 8, giving "VT_BYREF|VT_BSTR". A base missing from the table
// prints as its number, for example "VT_77".
std::string vtText(VARTYPE vt) {
  static const std::map<VARTYPE, const char*> names = {{VT_EMPTY, "VT_EMPTY"},
                                                       {VT_NULL, "VT_NULL"},
                                                       {VT_I2, "VT_I2"},
                                                       {VT_I4, "VT_I4"},
                                                       {VT_R4, "VT_R4"},
                                                       {VT_R8, "VT_R8"},
                                                       {VT_CY, "VT_CY"},
                                                       {VT_DATE, "VT_DATE"},
                                                       {VT_BSTR, "VT_BSTR"},
                                                       {VT_DISPATCH, "VT_DISPATCH"},
                                                       {VT_ERROR, "VT_ERROR"},
                                                       {VT_BOOL, "VT_BOOL"},
                                                       {VT_VARIANT, "VT_VARIANT"},
                                                       {VT_UNKNOWN, "VT_UNKNOWN"},
                                                       {VT_DECIMAL, "VT_DECIMAL"},
                                                       {VT_I1, "VT_I1"},
                                                       {VT_UI1, "VT_UI1"},
                                                       {VT_UI2, "VT_UI2"},
                                                       {VT_UI4, "VT_UI4"},
                                                       {VT_I8, "VT_I8"},
                                                       {VT_UI8, "VT_UI8"},
                                                       {VT_INT, "VT_INT"},
                                                       {VT_UINT, "VT_UINT"},
                                                       {VT_VOID, "VT_VOID"},
                                                       {VT_HRESULT, "VT_HRESULT"},
                                                       {VT_PTR, "VT_PTR"},
                                                       {VT_SAFEARRAY, "VT_SAFEARRAY"},
                                                       {VT_CARRAY, "VT_CARRAY"},
                                                       {VT_USERDEFINED, "VT_USERDEFINED"},
                                                       {VT_LPSTR, "VT_LPSTR"},
                                                       {VT_LPWSTR, "VT_LPWSTR"},
                                                       {VT_RECORD, "VT_RECORD"},
                                                       {VT_INT_PTR, "VT_INT_PTR"},
                                                       {VT_UINT_PTR, "VT_UINT_PTR"},
                                                       {VT_FILETIME, "VT_FILETIME"},
                                                       {VT_BLOB, "VT_BLOB"},
                                                       {VT_CLSID, "VT_CLSID"}};
  std::string out;
  if (vt & VT_VECTOR) out += "VT_VECTOR|";
  if (vt & VT_ARRAY) out += "VT_ARRAY|";
  if (vt & VT_BYREF) out += "VT_BYREF|";
  // The modifiers must be masked off before the lookup, since the table is keyed by bare types and
  // a combined value would miss.
  const VARTYPE base = vt & VT_TYPEMASK;
  const auto it = names.find(base);
  return out + (it != names.end() ? std::string(it->second) : "VT_" + std::to_string(base));
}

// Prints the type name followed by the value, so an I2 of 1 and an I4 of 1 differ in the dump. The
// switch looks at the whole VARTYPE: a value with VT_BYREF or VT_ARRAY set matches no simple case
// and goes to the default branch.
std::string variantText(const VARIANT& v) {
  char buf[64];
  switch (V_VT(&v)) {
    case VT_EMPTY:
    // These two types have no payload, so the type name is the whole text.
    case VT_NULL: return vtText(V_VT(&v));
    case VT_I1: std::snprintf(buf, sizeof buf, "%d", V_I1(&v)); break;
    case VT_I2: std::snprintf(buf, sizeof buf, "%d", V_I2(&v)); break;
    case VT_I4: std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(V_I4(&v))); break;
    case VT_INT: std::snprintf(buf, sizeof buf, "%d", V_INT(&v)); break;
    case VT_I8: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(V_I8(&v))); break;
    case VT_UI1: std::snprintf(buf, sizeof buf, "%u", V_UI1(&v)); break;
    case VT_UI2: std::snprintf(buf, sizeof buf, "%u", V_UI2(&v)); break;
    case VT_UI4: std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(V_UI4(&v))); break;
    case VT_UINT: std::snprintf(buf, sizeof buf, "%u", V_UINT(&v)); break;
    case VT_UI8: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(V_UI8(&v))); break;
    // Nine significant digits for a float and seventeen for a double are enough to restore the
    // exact binary value, so two constants that differ in the last bit don't print alike.
    case VT_R4: std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(V_R4(&v))); break;
    case VT_R8: std::snprintf(buf, sizeof buf, "%.17g", V_R8(&v)); break;
    // Printed as the raw day count rather than a calendar date, which keeps full precision and
    // avoids locale-dependent formatting.
    case VT_DATE: std::snprintf(buf, sizeof buf, "%.17g", V_DATE(&v)); break;
    // A currency value is a 64-bit integer scaled by 10000. Showing the integer avoids rounding:
    // 1.5 prints as "15000/10000".
    case VT_CY: std::snprintf(buf, sizeof buf, "%lld/10000", static_cast<long long>(V_CY(&v).int64)); break;
    // The stored 16-bit number is shown, so VARIANT_TRUE appears as -1 and a true value stored as
    // 1 remains distinguishable.
    case VT_BOOL: std::snprintf(buf, sizeof buf, "%d", V_BOOL(&v)); break;
    case VT_ERROR: std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(V_ERROR(&v))); break;
    case VT_BSTR: return vtText(VT_BSTR) + " " + quoted(V_BSTR(&v));
    default: {
      // Types without a case of their own are converted by oleaut32 into a separate variant, so
      // the source keeps its value and its owner. The invariant locale makes the text independent
      // of the user's regional settings, which matters when dumps from two machines are compared.
      // A value with no string conversion makes the call fail and ends the dump.
      VARIANT s;
      VariantInit(&s);
      check(VariantChangeTypeEx(&s, const_cast<VARIANT*>(&v), LOCALE_INVARIANT, 0, VT_BSTR), "VariantChangeTypeEx");
      std::string out = vtText(V_VT(&v)) + " " + quoted(V_BSTR(&s));
      // The BSTR inside s belongs to this function. It can be freed here because its text has
      // already been copied into out.
      VariantClear(&s);
      return out;
    }
  }
  return vtText(V_VT(&v)) + " " + buf;
}

// The width argument pads an empty string, giving two spaces per level and none at depth 0. The
// text is passed as an argument, not as the format, so a percent sign in a help string prints
// unchanged.
void line(int depth, const std::string& text) { std::printf("%*s%s\n", depth * 2, "", text.c_str()); }

// Prints the entries and then releases them, so cd is empty on return and the caller may reuse it.
// With always set, a count of 0 is printed too; otherwise an empty set leaves no line. Output goes
// straight through line(), so callers in the silent pass must skip this function and call
// ClearCustData themselves.
void custData(int depth, CUSTDATA& cd, bool always) {
  if (always || cd.cCustData) line(depth, "custdata " + std::to_string(cd.cCustData));
  for (DWORD i = 0; i < cd.cCustData; ++i)
    line(depth + 1, guidText(cd.prgCustData[i].guid) + " " + variantText(cd.prgCustData[i].varValue));
  // Frees both the array and the variants in it, so this has to come after the last use of
  // varValue.
  ClearCustData(&cd);
}

// Walks one type library and prints it in the order library facts, imports, types. type() handles
// an entry and hands it to typeInfo(), which calls func() and var() for the members; those go
// through typeDesc() to refName(), the place where foreign types are recorded in imports_. The
// types are walked twice with the same code, and silent_ decides whether out() prints. TYPEATTR,
// FUNCDESC, VARDESC and TLIBATTR blocks are owned by the object that returned them and go back to
// it through the matching Release call.
class Dumper {
 public:
  // Takes no reference on lib, so the caller must keep it alive as long as the Dumper is used. The
  // GUID is copied because the attribute block is gone after ReleaseTLibAttr; refName() later
  // compares against the copy.
  explicit Dumper(ITypeLib* lib) : lib_(lib) {
    TLIBATTR* attr = nullptr;
    check(lib_->GetLibAttr(&attr), "ITypeLib::GetLibAttr");
    libGuid_ = attr->guid;
    lib_->ReleaseTLibAttr(attr);
  }

  void run() {
    library();
    // A first silent pass collects the foreign types referenced anywhere, so imports can
    // be listed before the types.
    silent_ = true;
    const UINT count = lib_->GetTypeInfoCount();
    // Must run before the imports loop below, which would otherwise find imports_ empty.
    for (UINT i = 0; i < count; ++i) type(i);
    silent_ = false;
    // The map and the sets are sorted by text, so imports come out in the same order wherever in
    // the library they were first met, and a type used many times is listed once.
    for (const auto& [lib, names] : imports_) {
      line(0, "import " + lib);
      for (const std::string& n : names) line(1, "uses " + n);
    }
    // This pass calls refName() again, but it inserts entries that are already in the sets, so
    // imports_ doesn't change.
    for (UINT i = 0; i < count; ++i) type(i);
  }

 private:
  // Only the printing is suppressed in the silent pass: the text argument has already been built
  // by then. That is what fills imports_, since typeDesc() calls inside out() arguments still
  // reach refName(). Wrapping such a call in a test of silent_ would drop imports from the list.
  void out(int depth, const std::string& text) {
    if (!silent_) line(depth, text);
  }

  // Runs before the silent pass and prints through line() directly, so the library facts appear
  // once.
  void library() {
    TLIBATTR* attr = nullptr;
    check(lib_->GetLibAttr(&attr), "ITypeLib::GetLibAttr");
    Bstr name, doc, helpFile;
    DWORD helpContext = 0;
    // Index -1 asks for the documentation of the library itself rather than of one of its types.
    check(lib_->GetDocumentation(-1, name.put(), doc.put(), &helpContext, helpFile.put()),
          "ITypeLib::GetDocumentation");
    line(0, "library " + ascii(name.get()));
    line(1, "guid " + guidText(attr->guid));
    line(1, "version " + version(attr->wMajorVerNum, attr->wMinorVerNum));
    line(1, "lcid " + hex(attr->lcid));
    line(1, "syskind " + sysKindText(attr->syskind));
    line(1, "libflags " + flagText(attr->wLibFlags, kLibFlags));
    line(1, "helpstring " + quoted(doc.get()));
    line(1, "helpfile " + quoted(helpFile.get()));
    line(1, "helpcontext " + std::to_string(helpContext));
    lib_->ReleaseTLibAttr(attr);

    ComPtr<ITypeLib2> lib2;
    // Custom data is reachable only through the newer interface, so a library object without
    // ITypeLib2 ends the dump instead of producing one with facts left out.
    check(lib_->QueryInterface(IID_ITypeLib2, reinterpret_cast<void**>(lib2.GetAddressOf())),
          "QueryInterface(ITypeLib2)");
    CUSTDATA cd{};
    check(lib2->GetAllCustData(&cd), "ITypeLib2::GetAllCustData");
    custData(1, cd, true);
    line(1, "typeinfos " + std::to_string(lib_->GetTypeInfoCount()));
  }

  // Name of a referenced type, qualified by its library's name when it lives elsewhere.
  std::string refName(ITypeInfo* from, HREFTYPE href, std::string* kind = nullptr) {
    // Resolves the reference, then asks the resolved type for its containing library to decide
    // whether it is foreign. The href has meaning only relative to the type info it was read from,
    // so from must be that one. For a foreign type the call also records an import; kind is filled
    // only when the caller asks for it.
    ComPtr<ITypeInfo> ref;
    check(from->GetRefTypeInfo(href, ref.GetAddressOf()), "ITypeInfo::GetRefTypeInfo");
    Bstr name;
    check(ref->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr),
          "ITypeInfo::GetDocumentation(referenced)");
    if (kind) {
      TYPEATTR* attr = nullptr;
      check(ref->GetTypeAttr(&attr), "ITypeInfo::GetTypeAttr(referenced)");
      *kind = typeKindText(attr->typekind);
      ref->ReleaseTypeAttr(attr);
    }
    ComPtr<ITypeLib> container;
    UINT index = 0;
    check(ref->GetContainingTypeLib(container.GetAddressOf(), &index), "ITypeInfo::GetContainingTypeLib");
    TLIBATTR* attr = nullptr;
    check(container->GetLibAttr(&attr), "ITypeLib::GetLibAttr(referenced)");
    // Only the library GUID decides this; version and lcid are not compared.
    const bool foreign = !IsEqualGUID(attr->guid, libGuid_);
    // Built before the release below, because attr is invalid afterwards.
    const std::string libText =
        guidText(attr->guid) + " " + version(attr->wMajorVerNum, attr->wMinorVerNum) + " lcid " + hex(attr->lcid);
    container->ReleaseTLibAttr(attr);
    if (!foreign) return ascii(name.get());
    Bstr libName;
    check(container->GetDocumentation(-1, libName.put(), nullptr, nullptr, nullptr),
          "ITypeLib::GetDocumentation(referenced)");
    // The key holds name, GUID, version and lcid, so two versions of one library become two import
    // entries.
    imports_[ascii(libName.get()) + " " + libText].insert(ascii(name.get()));
    // For a type IUnknown in a library named stdole the result is "stdole.IUnknown"; a type of the
    // dumped library itself has no prefix.
    return ascii(libName.get()) + "." + ascii(name.get());
  }

  // Follows the descriptor inward and writes one step per level. A pointer to a pointer to an
  // interface IFoo gives "VT_PTR -> VT_PTR -> VT_USERDEFINED(IFoo)". The same ti is passed down
  // because nested href values belong to it as well.
  std::string typeDesc(ITypeInfo* ti, const TYPEDESC& td) {
    switch (td.vt) {
      case VT_PTR:
      case VT_SAFEARRAY: return vtText(td.vt) + " -> " + typeDesc(ti, *td.lptdesc);
      case VT_CARRAY: {
        std::string dims;
        // Each dimension is written as lower bound and element count, not upper bound. A 3 by 4
        // array of short with zero lower bounds gives "VT_CARRAY[0:3][0:4] -> VT_I2".
        for (USHORT d = 0; d < td.lpadesc->cDims; ++d)
          dims += "[" + std::to_string(td.lpadesc->rgbounds[d].lLbound) + ":" +
                  std::to_string(td.lpadesc->rgbounds[d].cElements) + "]";
        return vtText(td.vt) + dims + " -> " + typeDesc(ti, td.lpadesc->tdescElem);
      }
      case VT_USERDEFINED: return vtText(td.vt) + "(" + refName(ti, td.hreftype) + ")";
      default: return vtText(td.vt);
    }
  }

  void type(UINT index) {
    ComPtr<ITypeInfo> ti;
    check(lib_->GetTypeInfo(index, ti.GetAddressOf()), "ITypeLib::GetTypeInfo");
    Bstr name;
    check(lib_->GetDocumentation(static_cast<INT>(index), name.put(), nullptr, nullptr, nullptr),
          "ITypeLib::GetDocumentation(type)");
    out(0, "type " + std::to_string(index) + " " + ascii(name.get()));
    typeInfo(1, ti.Get());

    TYPEATTR* attr = nullptr;
    check(ti->GetTypeAttr(&attr), "ITypeInfo::GetTypeAttr");
    // Copied out because attr is released on the next line, before the early return, so neither
    // path leaks it.
    const bool dual = attr->wTypeFlags & TYPEFLAG_FDUAL;
    ti->ReleaseTypeAttr(attr);
    if (!dual) return;
    // The other half of a dual interface: the vtable view of a dispinterface, or back.
    HREFTYPE href = 0;
    // For a dual interface, index -1 is the documented way to ask for the reference to its other
    // view. It is tried only after the flag test, since a failure would end the dump.
    check(ti->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), "GetRefTypeOfImplType(-1)");
    ComPtr<ITypeInfo> other;
    check(ti->GetRefTypeInfo(href, other.GetAddressOf()), "ITypeInfo::GetRefTypeInfo(-1)");
    out(1, "dual-partner");
    // Goes to typeInfo() and not to type(), so the partner's own partner is not followed; the two
    // views refer to each other and would otherwise recurse without end.
    typeInfo(2, other.Get());
  }

  // Serves both a library entry (depth 1) and its dual partner (depth 2). attr stays held to the
  // end because its counts drive the loops over implemented types, functions and variables.
  void typeInfo(int depth, ITypeInfo* ti) {
    TYPEATTR* attr = nullptr;
    check(ti->GetTypeAttr(&attr), "ITypeInfo::GetTypeAttr");
    Bstr name, doc, helpFile;
    DWORD helpContext = 0;
    check(ti->GetDocumentation(MEMBERID_NIL, name.put(), doc.put(), &helpContext, helpFile.put()),
          "ITypeInfo::GetDocumentation");
    out(depth, "name " + ascii(name.get()));
    out(depth, "kind " + typeKindText(attr->typekind));
    out(depth, "guid " + guidText(attr->guid));
    out(depth, "version " + version(attr->wMajorVerNum, attr->wMinorVerNum));
    out(depth, "lcid " + hex(attr->lcid));
    out(depth, "flags " + flagText(attr->wTypeFlags, kTypeFlags));
    out(depth, "cFuncs " + std::to_string(attr->cFuncs));
    out(depth, "cVars " + std::to_string(attr->cVars));
    out(depth, "cImplTypes " + std::to_string(attr->cImplTypes));
    out(depth, "cbSizeVft " + std::to_string(attr->cbSizeVft));
    out(depth, "cbSizeInstance " + std::to_string(attr->cbSizeInstance));
    out(depth, "cbAlignment " + std::to_string(attr->cbAlignment));
    // An absent constructor or destructor is MEMBERID_NIL, -1, which the cast turns into
    // 0xFFFFFFFF.
    out(depth, "memidConstructor " + hex(static_cast<unsigned long>(attr->memidConstructor)));
    out(depth, "memidDestructor " + hex(static_cast<unsigned long>(attr->memidDestructor)));
    out(depth, "idlflags " + hex(attr->idldescType.wIDLFlags));
    // tdescAlias is meaningful only for TKIND_ALIAS, so it isn't read for other kinds.
    if (attr->typekind == TKIND_ALIAS) out(depth, "alias " + typeDesc(ti, attr->tdescAlias));
    out(depth, "helpstring " + quoted(doc.get()));
    out(depth, "helpfile " + quoted(helpFile.get()));
    out(depth, "helpcontext " + std::to_string(helpContext));

    ComPtr<ITypeInfo2> ti2;
    check(ti->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(ti2.GetAddressOf())),
          "QueryInterface(ITypeInfo2)");
    CUSTDATA cd{};
    check(ti2->GetAllCustData(&cd), "ITypeInfo2::GetAllCustData");
    // The data is fetched in both passes and therefore has to be freed in both: custData() does so
    // after printing, the other branch without printing.
    if (!silent_)
      custData(depth, cd, true);
    else
      ClearCustData(&cd);

    for (UINT i = 0; i < attr->cImplTypes; ++i) {
      HREFTYPE href = 0;
      check(ti->GetRefTypeOfImplType(i, &href), "ITypeInfo::GetRefTypeOfImplType");
      INT flags = 0;
      check(ti->GetImplTypeFlags(i, &flags), "ITypeInfo::GetImplTypeFlags");
      std::string kind;
      // A statement of its own, so that kind is set before the text below reads it, and so that
      // the import is recorded in the silent pass too.
      const std::string ref = refName(ti, href, &kind);
      out(depth, "impltype " + std::to_string(i) + " " + ref + " " + kind + " flags " +
                     flagText(static_cast<unsigned long>(flags), kImplFlags));
      // Reuses cd, which the code above and each earlier round of this loop left cleared; filling
      // it while it still held data would leak that data.
      check(ti2->GetAllImplTypeCustData(i, &cd), "ITypeInfo2::GetAllImplTypeCustData");
      if (!silent_)
        custData(depth + 1, cd, false);
      else
        ClearCustData(&cd);
    }
    for (UINT i = 0; i < attr->cFuncs; ++i) func(depth, ti, ti2.Get(), i);
    for (UINT i = 0; i < attr->cVars; ++i) var(depth, ti, ti2.Get(), i);
    ti->ReleaseTypeAttr(attr);
  }

  void func(int depth, ITypeInfo* ti, ITypeInfo2* ti2, UINT index) {
    FUNCDESC* fd = nullptr;
    check(ti->GetFuncDesc(index, &fd), "ITypeInfo::GetFuncDesc");

    // Names are keyed by member id; accessors sharing one report the names of the first.
    UINT first = index;
    // Looks for the earliest function with the same member id. If a getter is function 3 and its
    // setter function 4, the search for index 4 stops at j = 3 and first becomes 3; for the getter
    // nothing matches and first stays equal to index.
    for (UINT j = 0; j < index; ++j) {
      FUNCDESC* other = nullptr;
      check(ti->GetFuncDesc(j, &other), "ITypeInfo::GetFuncDesc");
      const bool same = other->memid == fd->memid;
      ti->ReleaseFuncDesc(other);
      if (same) {
        first = j;
        break;
      }
    }
    // One slot for the function's name and one per parameter. GetNames may fill fewer, and the
    // null start values make freeing the unused slots below harmless.
    std::vector<BSTR> names(fd->cParams + 1, nullptr);
    UINT nameCount = 0;
    check(ti->GetNames(fd->memid, names.data(), static_cast<UINT>(names.size()), &nameCount), "ITypeInfo::GetNames");
    Bstr doc;
    DWORD helpContext = 0;
    // Looked up by member id, like the names, whereas the custom data below is looked up by
    // function index.
    check(ti->GetDocumentation(fd->memid, nullptr, doc.put(), &helpContext, nullptr),
          "ITypeInfo::GetDocumentation(func)");

    out(depth, "func " + std::to_string(index) + " " + (nameCount ? ascii(names[0]) : "?"));
    out(depth + 1, "memid " + hex(static_cast<unsigned long>(fd->memid)));
    out(depth + 1, "invkind " + flagText(fd->invkind, kInvokeKinds));
    out(depth + 1, "funckind " + funcKindText(fd->funckind));
    out(depth + 1, "callconv " + callConvText(fd->callconv));
    out(depth + 1, "oVft " + std::to_string(fd->oVft));
    out(depth + 1, "cParams " + std::to_string(fd->cParams));
    out(depth + 1, "cParamsOpt " + std::to_string(fd->cParamsOpt));
    out(depth + 1, "cScodes " + std::to_string(fd->cScodes));
    out(depth + 1, "return " + typeDesc(ti, fd->elemdescFunc.tdesc));
    if (first != index) out(depth + 1, "names-of func " + std::to_string(first));
    for (SHORT p = 0; p < fd->cParams; ++p) {
      const ELEMDESC& ed = fd->lprgelemdescParam[p];
      // Slot 0 is the function, so parameter p has its name in slot p + 1. The value parameter of
      // a property setter usually has no name: with 2 parameters and nameCount 2, p = 0 passes (1
      // < 2) and p = 1 fails (2 < 2), printing "?". A function that shares an earlier one's member
      // id prints "?" for each parameter, and its names-of line says where to look.
      const bool named = first == index && static_cast<UINT>(p) + 1 < nameCount;
      out(depth + 1, "param " + std::to_string(p) + " " + (named ? ascii(names[p + 1]) : "?"));
      out(depth + 2, "type " + typeDesc(ti, ed.tdesc));
      out(depth + 2, "flags " + flagText(ed.paramdesc.wParamFlags, kParamFlags));
      // pparamdescex carries a default only when the flag is set, so the flag is tested before the
      // pointer is followed.
      if ((ed.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) && ed.paramdesc.pparamdescex)
        out(depth + 2, "default " + variantText(ed.paramdesc.pparamdescex->varDefaultValue));
      CUSTDATA cd{};
      check(ti2->GetAllParamCustData(index, static_cast<UINT>(p), &cd), "ITypeInfo2::GetAllParamCustData");
      if (!silent_)
        custData(depth + 2, cd, false);
      else
        ClearCustData(&cd);
    }
    out(depth + 1, "funcflags " + flagText(fd->wFuncFlags, kFuncFlags));
    out(depth + 1, "helpstring " + quoted(doc.get()));
    out(depth + 1, "helpcontext " + std::to_string(helpContext));
    CUSTDATA cd{};
    check(ti2->GetAllFuncCustData(index, &cd), "ITypeInfo2::GetAllFuncCustData");
    if (!silent_)
      custData(depth + 1, cd, false);
    else
      ClearCustData(&cd);
    // GetNames hands over ownership of the strings, and plain BSTRs in a vector don't free
    // themselves.
    for (BSTR n : names) SysFreeString(n);
    ti->ReleaseFuncDesc(fd);
  }

  void var(int depth, ITypeInfo* ti, ITypeInfo2* ti2, UINT index) {
    VARDESC* vd = nullptr;
    check(ti->GetVarDesc(index, &vd), "ITypeInfo::GetVarDesc");
    Bstr name, doc;
    DWORD helpContext = 0;
    check(ti->GetDocumentation(vd->memid, name.put(), doc.put(), &helpContext, nullptr),
          "ITypeInfo::GetDocumentation(var)");
    out(depth, "var " + std::to_string(index) + " " + ascii(name.get()));
    out(depth + 1, "memid " + hex(static_cast<unsigned long>(vd->memid)));
    out(depth + 1, "varkind " + varKindText(vd->varkind));
    out(depth + 1, "type " + typeDesc(ti, vd->elemdescVar.tdesc));
    out(depth + 1, "paramflags " + flagText(vd->elemdescVar.paramdesc.wParamFlags, kParamFlags));
    // lpvarValue and oInst share a union in VARDESC. Reading the pointer for anything but
    // VAR_CONST would take an instance offset for an address.
    if (vd->varkind == VAR_CONST)
      out(depth + 1, "value " + variantText(*vd->lpvarValue));
    else
      out(depth + 1, "oInst " + std::to_string(vd->oInst));
    out(depth + 1, "varflags " + flagText(vd->wVarFlags, kVarFlags));
    out(depth + 1, "helpstring " + quoted(doc.get()));
    out(depth + 1, "helpcontext " + std::to_string(helpContext));
    CUSTDATA cd{};
    check(ti2->GetAllVarCustData(index, &cd), "ITypeInfo2::GetAllVarCustData");
    if (!silent_)
      custData(depth + 1, cd, false);
    else
      ClearCustData(&cd);
    // Comes after the last use of vd, because the constant's value and nested type descriptors
    // live in the block it frees.
    ti->ReleaseVarDesc(vd);
  }

  // Borrowed without a reference; wmain's ComPtr keeps the library alive.
  ITypeLib* lib_;
  GUID libGuid_{};
  bool silent_ = false;
  // Import text mapped to the names of the types used from that library; filled by refName(),
  // printed by run().
  std::map<std::string, std::set<std::string>> imports_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  tool::g_name = "typelib_dump";
  // Keeps the C runtime from turning \n into \r\n, so the output has plain line feeds. It must
  // precede the first write to stdout.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc != 2) {
    std::fputs("usage: typelib_dump <file.tlb|file.dll>\n", stderr);
    return 2;
  }
  ComPtr<ITypeLib> lib;
  // REGKIND_NONE loads the library without registering it, so a dump leaves the registry alone.
  check(LoadTypeLibEx(argv[1], REGKIND_NONE, lib.GetAddressOf()), "LoadTypeLibEx");
  Dumper(lib.Get()).run();
  // printf results are not checked along the way and output may still sit in the buffer, so the
  // flush is where a failed write, such as on a full disk, turns into an error instead of a short
  // dump with status 0.
  if (std::fflush(stdout) != 0) fail("writing stdout failed");
  return 0;
}

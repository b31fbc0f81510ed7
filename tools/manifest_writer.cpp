// manifest_writer: writes the side-by-side assembly manifest of a built Tarvenix.dll, so that a
// client can use the module without registering it (its application manifest names the assembly).
//
// Usage: manifest_writer <Tarvenix.dll> <out.manifest>
// Everything comes from the module: the assembly version from its version resource, the
// architecture from its type library's target, and from the type library one comClass per
// coclass (ProgID "<library>.<coclass>"), the typelib entry, and one proxy-stub entry per dual
// interface, which the automation marshaller serves. Exit status 0, or 1 with a message on stderr.

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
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

// oleaut32's automation marshaller (PSOAInterface).
constexpr const wchar_t* kAutomationProxyStub = L"{00020424-0000-0000-C000-000000000046}";

std::wstring guidText(const GUID& guid) {
  wchar_t text[39];
  if (!StringFromGUID2(guid, text, 39)) fail("StringFromGUID2 failed");
  return text;
}

std::wstring typeName(ITypeInfo* ti) {
  Bstr name;
  check(ti->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr), "ITypeInfo::GetDocumentation");
  return name.c_str();
}

// "a.b.c.d" from the module's fixed file version.
std::wstring fileVersion(const wchar_t* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) fail("%ls has no version resource", path);
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) fail("GetFileVersionInfo on %ls failed", path);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info)
    fail("%ls has no fixed file version", path);
  wchar_t text[48];
  std::swprintf(text, 48, L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
  return text;
}

const wchar_t* processorArchitecture(SYSKIND target) {
  switch (target) {
    case SYS_WIN32: return L"x86";
    case SYS_WIN64: return L"amd64";
    default: fail("the type library's target (%d) is neither win32 nor win64", target);
  }
}

// Text that goes into an attribute value: names in a type library are identifiers, but nothing
// here relies on it.
std::wstring escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring fileName(const wchar_t* path) {
  std::wstring name = path;
  const size_t slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

std::wstring manifest(const wchar_t* dllPath) {
  ComPtr<ITypeLib> lib;
  check(LoadTypeLibEx(dllPath, REGKIND_NONE, lib.GetAddressOf()), "LoadTypeLibEx");
  TLIBATTR* attr = nullptr;
  check(lib->GetLibAttr(&attr), "ITypeLib::GetLibAttr");
  const GUID libid = attr->guid;
  const SYSKIND target = attr->syskind;
  const WORD major = attr->wMajorVerNum, minor = attr->wMinorVerNum;
  lib->ReleaseTLibAttr(attr);
  Bstr libName;
  check(lib->GetDocumentation(MEMBERID_NIL, libName.put(), nullptr, nullptr, nullptr), "ITypeLib::GetDocumentation");
  const std::wstring tlbid = guidText(libid);

  std::wstring classes, proxies;
  const UINT count = lib->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ComPtr<ITypeInfo> ti;
    check(lib->GetTypeInfo(i, ti.GetAddressOf()), "ITypeLib::GetTypeInfo");
    TYPEATTR* type = nullptr;
    check(ti->GetTypeAttr(&type), "ITypeInfo::GetTypeAttr");
    const TYPEKIND kind = type->typekind;
    const WORD flags = type->wTypeFlags;
    const GUID guid = type->guid;
    ti->ReleaseTypeAttr(type);
    const std::wstring name = escaped(typeName(ti.Get()));
    if (kind == TKIND_COCLASS && (flags & TYPEFLAG_FCANCREATE)) {
      classes += L"    <comClass clsid=\"" + guidText(guid) + L"\" progid=\"" + escaped(libName.c_str()) + L"." + name +
                 L"\" threadingModel=\"Apartment\" tlbid=\"" + tlbid + L"\"/>\r\n";
    } else if (kind == TKIND_DISPATCH && (flags & TYPEFLAG_FDUAL)) {
      proxies += L"  <comInterfaceExternalProxyStub iid=\"" + guidText(guid) + L"\" name=\"" + name + L"\" tlbid=\"" +
                 tlbid + L"\" proxyStubClsid32=\"" + kAutomationProxyStub + L"\"/>\r\n";
    }
  }
  if (classes.empty()) fail("%ls's type library has no creatable class", dllPath);

  wchar_t version[16];
  std::swprintf(version, 16, L"%u.%u", major, minor);
  return L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         L"<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
         L"  <assemblyIdentity type=\"win32\" name=\"" +
         escaped(libName.c_str()) + L"\" version=\"" + fileVersion(dllPath) + L"\" processorArchitecture=\"" +
         processorArchitecture(target) + L"\"/>\r\n" + L"  <file name=\"" + escaped(fileName(dllPath)) + L"\">\r\n" +
         classes + L"    <typelib tlbid=\"" + tlbid + L"\" version=\"" + version + L"\" helpdir=\"\"/>\r\n" +
         L"  </file>\r\n" + proxies + L"</assembly>\r\n";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  tool::g_name = "manifest_writer";
  if (argc != 3) {
    std::fputs("usage: manifest_writer <Tarvenix.dll> <out.manifest>\n", stderr);
    return 2;
  }
  check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
  const std::string text = utf8(manifest(argv[1]));
  CoUninitialize();
  FILE* out = _wfopen(argv[2], L"wb");
  if (!out) fail("cannot write %ls", argv[2]);
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) fail("cannot write %ls", argv[2]);
  return 0;
}

// registry_lock KEY PROGRAM [ARGUMENTS...]: runs PROGRAM while nobody may set a value on the
// existing key HKEY_CLASSES_ROOT\KEY (a registration that must write there fails at that write),
// then gives the key its own security back. Exits with PROGRAM's exit code, or 100 when the key
// cannot be locked or the program not started.
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring quoted(const wchar_t* arg) {
  std::wstring s = L"\"";
  s += arg;
  s += L"\"";
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: registry_lock KEY PROGRAM [ARGUMENTS...]\n");
    return 100;
  }
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, argv[1], 0, READ_CONTROL | WRITE_DAC, &key) != ERROR_SUCCESS) {
    std::fwprintf(stderr, L"registry_lock: no key HKCR\\%ls\n", argv[1]);
    return 100;
  }
  DWORD size = 0;
  RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<BYTE> own(size ? size : 1);
  PSECURITY_DESCRIPTOR deny = nullptr;
  if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, own.data(), &size) != ERROR_SUCCESS ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x2;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1, &deny,
                                                            nullptr) ||
      RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, deny) != ERROR_SUCCESS) {
    std::fwprintf(stderr, L"registry_lock: cannot lock HKCR\\%ls\n", argv[1]);
    if (deny) LocalFree(deny);
    RegCloseKey(key);
    return 100;
  }
  LocalFree(deny);

  std::wstring command = quoted(argv[2]);
  for (int i = 3; i < argc; ++i) command += L" " + quoted(argv[i]);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  DWORD code = 100;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    std::fwprintf(stderr, L"registry_lock: cannot start %ls\n", argv[2]);
  }
  const bool restored = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, own.data()) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!restored) {
    std::fwprintf(stderr, L"registry_lock: cannot give HKCR\\%ls its security back\n", argv[1]);
    return 100;
  }
  return static_cast<int>(code);
}

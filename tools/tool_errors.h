// How the build tools (and the type-library dump the tests use) end on a failure: a line on
// stderr, "<tool>: <what went wrong>", after whatever they printed so far, and exit status 1.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace tool {

/// The name a tool's messages start with; each tool sets it once.
inline const char* g_name = "tool";

[[noreturn]] inline void fail(const char* fmt, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", g_name);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(1);
}

/// Ends with "<what>[ on <subject>] failed: 0x..." when `hr` failed.
inline void check(HRESULT hr, const char* what, const wchar_t* subject = L"") {
  if (FAILED(hr))
    fail("%s%s%ls failed: 0x%08lx", what, *subject ? " on " : "", subject, static_cast<unsigned long>(hr));
}

}  // namespace tool

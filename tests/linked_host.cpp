// The checked build links the library into the test program, so no DllMain of the module runs: the
// program's own TLS callback tells the library that a thread ends, as DLL_THREAD_DETACH does for
// the module.
#include <windows.h>

#include "frame/memory.h"

namespace {

void NTAPI on_thread_event(void*, DWORD reason, void*) {
  if (reason == DLL_THREAD_DETACH) frame::memory::end_thread();
}

}  // namespace

#if defined(_MSC_VER)
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma section(".CRT$XLF", read)
extern "C" __declspec(allocate(".CRT$XLF")) const PIMAGE_TLS_CALLBACK tarvenix_linked_thread_end = on_thread_event;
#else
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK tarvenix_linked_thread_end =
    on_thread_event;
#endif

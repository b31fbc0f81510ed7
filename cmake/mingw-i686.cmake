# Cross toolchain: 32-bit Windows with mingw-w64's posix-threads compilers (std::thread, std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(TARVENIX_WIDL i686-w64-mingw32-widl)
set(TARVENIX_ARCH win32)
# wine's 32-bit stdole2.tlb, which the type library imports.
set(TARVENIX_STDOLE_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)
# Debian's wine script starts the 32-bit loader; in a 64-bit prefix it runs 32-bit programs as
# 64-bit Windows does, from syswow64.
set(TARVENIX_WINE_LOADER wine)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Static runtime: no libstdc++/libgcc/winpthread DLLs next to the module or the tests.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Cross toolchain: 64-bit Windows with mingw-w64's posix-threads compilers (std::thread, std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(TARVENIX_WIDL x86_64-w64-mingw32-widl)
set(TARVENIX_ARCH win64)
# wine's 64-bit stdole2.tlb, which the type library imports.
set(TARVENIX_STDOLE_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
# Debian's wine script always starts the 32-bit loader; 64-bit programs need the 64-bit one.
set(TARVENIX_WINE_LOADER /usr/lib/wine/wine64)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Static runtime: no libstdc++/libgcc/winpthread DLLs next to the module or the tests.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

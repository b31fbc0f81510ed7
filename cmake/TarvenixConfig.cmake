# Tarvenix as a CMake package, in the developers' kit beside the toolchain files:
#
#   find_package(Tarvenix 1.0 CONFIG REQUIRED)   # with CMAKE_PREFIX_PATH=<the unpacked kit>
#   target_link_libraries(app PRIVATE Tarvenix::Tarvenix)
#
# Tarvenix::Tarvenix gives a client the header Tarvenix.h (every interface, class and library
# identifier, generated from the IDL) and the definitions of those identifiers (Tarvenix_i.c,
# compiled once into a small static library of the client's project), and links the system's COM
# libraries. The module itself is found at run time, through the registry or through an application
# manifest; the files of the architecture being built (CMAKE_SIZEOF_VOID_P 4: win32, 8: win64) are
#   Tarvenix_ARCH         win32 or win64
#   Tarvenix_MODULE       <kit>/<arch>/Tarvenix.dll
#   Tarvenix_TYPELIB      <kit>/<arch>/Tarvenix.tlb
#   Tarvenix_MANIFEST     <kit>/<arch>/Tarvenix.manifest, the module's side-by-side assembly manifest
#   Tarvenix_INCLUDE_DIR  <kit>/include
# and the first three are also the target's properties TARVENIX_MODULE, TARVENIX_TYPELIB and
# TARVENIX_MANIFEST.
get_filename_component(_tarvenix_kit "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(NOT WIN32)
  set(Tarvenix_FOUND FALSE)
  set(Tarvenix_NOT_FOUND_MESSAGE "Tarvenix serves Windows programs: configure with a Windows compiler, or with -DCMAKE_TOOLCHAIN_FILE=${_tarvenix_kit}/cmake/mingw-x86_64.cmake (or mingw-i686.cmake)")
  return()
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(Tarvenix_ARCH win64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(Tarvenix_ARCH win32)
else()
  set(Tarvenix_FOUND FALSE)
  set(Tarvenix_NOT_FOUND_MESSAGE "Tarvenix: enable C or C++ before find_package(Tarvenix), so the pointer size tells the architecture")
  return()
endif()

set(Tarvenix_INCLUDE_DIR "${_tarvenix_kit}/include")
set(Tarvenix_MODULE "${_tarvenix_kit}/${Tarvenix_ARCH}/Tarvenix.dll")
set(Tarvenix_TYPELIB "${_tarvenix_kit}/${Tarvenix_ARCH}/Tarvenix.tlb")
set(Tarvenix_MANIFEST "${_tarvenix_kit}/${Tarvenix_ARCH}/Tarvenix.manifest")
foreach(_tarvenix_file "${Tarvenix_INCLUDE_DIR}/Tarvenix.h" "${Tarvenix_INCLUDE_DIR}/Tarvenix_i.c"
                       "${Tarvenix_MODULE}" "${Tarvenix_TYPELIB}" "${Tarvenix_MANIFEST}")
  if(NOT EXISTS "${_tarvenix_file}")
    set(Tarvenix_FOUND FALSE)
    set(Tarvenix_NOT_FOUND_MESSAGE "the Tarvenix kit in ${_tarvenix_kit} has no ${_tarvenix_file}")
    return()
  endif()
endforeach()

if(NOT TARGET Tarvenix::Tarvenix)
  add_library(tarvenix_identifiers STATIC "${Tarvenix_INCLUDE_DIR}/Tarvenix_i.c")
  # A C++-only project compiles the identifiers as C++: the file is valid as either.
  get_property(_tarvenix_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "C" IN_LIST _tarvenix_languages)
    set_source_files_properties("${Tarvenix_INCLUDE_DIR}/Tarvenix_i.c" PROPERTIES LANGUAGE CXX)
  endif()
  target_include_directories(tarvenix_identifiers PUBLIC "${Tarvenix_INCLUDE_DIR}")
  target_link_libraries(tarvenix_identifiers PUBLIC ole32 oleaut32 uuid)
  set_target_properties(tarvenix_identifiers PROPERTIES
    TARVENIX_MODULE "${Tarvenix_MODULE}" TARVENIX_TYPELIB "${Tarvenix_TYPELIB}"
    TARVENIX_MANIFEST "${Tarvenix_MANIFEST}")
  add_library(Tarvenix::Tarvenix ALIAS tarvenix_identifiers)
endif()
unset(_tarvenix_kit)

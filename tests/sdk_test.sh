#!/usr/bin/env bash
# sdk_test.sh ZIP REGFREE_PREFIX: the developers' kit on its own, for this tree's architecture
# ($TARVENIX_ARCH). Unpacked in an empty folder, it holds every file it promises; its CMake package,
# found through CMAKE_PREFIX_PATH alone with the kit's own toolchain file, gives Tarvenix::Tarvenix
# and the paths of this architecture's module, type library and manifest, and turns down a 2.0
# request; its C++ examples build through that package alone (nothing else of this repository), and
# the programs run against the modules registered in $WINEPREFIX and, with nothing registered, against
# the kit's own module and manifest in REGFREE_PREFIX (registration_free_test.sh).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: sdk_test.sh ZIP REGFREE_PREFIX"
zip=${1:?$usage} regfree_prefix=${2:?$usage}
arch=${TARVENIX_ARCH:?sdk_test: TARVENIX_ARCH (win32 or win64) is not set}
[ -f "$zip" ] || { echo "sdk_test: no $zip (./tarvenix dist makes it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=()
fail() { failures+=("$*"); }

unzip -q "$zip" -d "$work/unpacked" || { echo "sdk_test: unzip failed" >&2; exit 1; }
kit=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
for f in win32/Tarvenix.dll win64/Tarvenix.dll win32/Tarvenix.tlb win64/Tarvenix.tlb \
         win32/Tarvenix.manifest win64/Tarvenix.manifest include/Tarvenix.h include/Tarvenix_i.c \
         idl/Tarvenix.idl examples/cpp/CMakeLists.txt README.md LICENSE CHANGELOG.md \
         cmake/mingw-i686.cmake cmake/mingw-x86_64.cmake cmake/TarvenixConfig.cmake cmake/TarvenixConfigVersion.cmake; do
  [ -f "$kit/$f" ] || fail "the kit has no $f"
done
ls "$kit"/examples/*.vbs >/dev/null 2>&1 || fail "the kit has no example scripts"
if [ "$arch" = win32 ]; then toolchain=$kit/cmake/mingw-i686.cmake; else toolchain=$kit/cmake/mingw-x86_64.cmake; fi

# What the package gives, read back by a project of the test's own.
mkdir -p "$work/probe"
cat >"$work/probe/CMakeLists.txt" <<'PROBE'
cmake_minimum_required(VERSION 3.20)
project(probe CXX)
find_package(Tarvenix 2.0 CONFIG QUIET)
message(STATUS "probe: 2.0 found=${Tarvenix_FOUND}")
find_package(Tarvenix 1.0 CONFIG REQUIRED)
get_target_property(includes Tarvenix::Tarvenix INTERFACE_INCLUDE_DIRECTORIES)
foreach(p MODULE TYPELIB MANIFEST)
  get_target_property(property Tarvenix::Tarvenix TARVENIX_${p})
  message(STATUS "probe: ${p}=${Tarvenix_${p}} property=${property}")
endforeach()
message(STATUS "probe: ARCH=${Tarvenix_ARCH}")
message(STATUS "probe: VERSION=${Tarvenix_VERSION}")
message(STATUS "probe: INCLUDE=${includes}")
PROBE
probe() {  # probe WHAT: the value the probe printed
  sed -n "s/^-- probe: $1=\([^ ]*\).*/\1/p" "$work/probe.log" | head -n 1
}
if cmake -S "$work/probe" -B "$work/probe-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
         -DCMAKE_PREFIX_PATH="$kit" >"$work/probe.log" 2>&1; then
  [ "$(probe '2\.0 found')" != 1 ] || fail "find_package(Tarvenix 2.0) accepted the 1.x kit"
  [ "$(probe ARCH)" = "$arch" ] || fail "Tarvenix_ARCH is '$(probe ARCH)', not $arch"
  [ "$(probe VERSION)" = "$(basename "$kit" | sed 's/^Tarvenix-//')" ] || fail "Tarvenix_VERSION is '$(probe VERSION)'"
  [ "$(probe INCLUDE)" = "$kit/include" ] || fail "Tarvenix::Tarvenix includes '$(probe INCLUDE)', not $kit/include"
  for row in MODULE=Tarvenix.dll TYPELIB=Tarvenix.tlb MANIFEST=Tarvenix.manifest; do
    what=${row%%=*} want=$kit/$arch/${row#*=}
    [ "$(probe "$what")" = "$want" ] || fail "Tarvenix_$what is '$(probe "$what")', not $want"
    grep -q "^-- probe: $what=[^ ]* property=$want\$" "$work/probe.log" ||
      fail "Tarvenix::Tarvenix's TARVENIX_$what is not $want: $(grep "probe: $what=" "$work/probe.log")"
  done
else
  fail "find_package(Tarvenix 1.0 CONFIG REQUIRED) failed on the kit: $(tail -n 8 "$work/probe.log" | tr '\n' ' ')"
fi

# The examples, as a user builds them from the kit.
programs=()
if cmake -S "$kit/examples/cpp" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
         -DCMAKE_PREFIX_PATH="$kit" >"$work/configure.log" 2>&1 &&
   cmake --build "$work/build" -j 2 >"$work/build.log" 2>&1; then
  grep -q 'warning:' "$work/build.log" && fail "the examples build with warnings: $(grep -m 3 'warning:' "$work/build.log")"
  for program in early_bound late_bound; do
    out=$(bash "$here/run_program.sh" "$work/build/$program.exe" 2>&1) ||
      fail "$program from the kit, registered: $(printf '%s' "$out" | tail -n 2 | tr '\n' ' ')"
  done
  programs=("$work/build/early_bound.exe=0x80040154" "$work/build/late_bound.exe=0x800401F3")
else
  fail "the examples do not build from the kit alone: $(tail -n 5 "$work/configure.log" "$work/build.log" 2>/dev/null | tr '\n' ' ')"
fi

# The same programs with nothing registered: the kit's module and manifest beside them.
if [ ${#programs[@]} -gt 0 ]; then
  out=$(bash "$here/registration_free_test.sh" "$regfree_prefix" "$kit/$arch/Tarvenix.dll" \
             "$kit/$arch/Tarvenix.manifest" "${programs[@]}" 2>&1) ||
    fail "the kit's programs, registration-free: $(printf '%s' "$out" | tail -n 4 | tr '\n' ' ')"
fi

if [ ${#failures[@]} -ne 0 ]; then
  for f in "${failures[@]}"; do printf 'sdk_test (%s): FAIL: %s\n' "$arch" "$f"; done
  exit 1
fi
echo "sdk_test ($arch): passed (the kit's package and examples, registered and registration-free)"

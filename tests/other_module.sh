#!/usr/bin/env bash
# other_module.sh register|unregister DLL: regsvr32 (/u) of the other architecture's module, before
# and after the tests that want their own module alone in the registry.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../shell/wine.sh"
verb=${1:?usage: other_module.sh register|unregister DLL} dll=${2:?usage: other_module.sh register|unregister DLL}
[ -f "$dll" ] || { echo "other_module: no module at $dll" >&2; exit 1; }
case "$verb" in
  register) regsvr32_dll "$dll" ;;
  unregister) regsvr32_dll /u "$dll" ;;
  *) echo "usage: other_module.sh register|unregister DLL" >&2; exit 2 ;;
esac || { echo "other_module: regsvr32 of $dll failed to $verb it" >&2; exit 1; }
echo "other_module: ${verb}ed $dll"

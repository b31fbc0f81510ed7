#!/usr/bin/env bash
# product_code.sh VERSION ARCH SCOPE: the product code of one package of one version, printed as
# an upper-case GUID. Sourced, it defines name_uuid and product_code.
#
# One version of one package is one product: a rebuild of 1.0.0 for x64, per machine, must be the
# product already installed, not a second one beside it. So the code is a name-based UUID (version
# 5, SHA-1) over our namespace and "Tarvenix/VERSION/ARCH/SCOPE" (ARCH x64 or x86, SCOPE perMachine
# or perUser): it changes with every version, and so a later version is a major upgrade.

# The namespace of Tarvenix's product codes. Fixed for good: changing it changes every product code.
TARVENIX_PRODUCT_NAMESPACE=7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8D00

# name_uuid NAMESPACE NAME: the version 5 UUID of NAME in NAMESPACE (both as RFC 4122 orders the
# bytes: the namespace's 16 bytes as written, then NAME's bytes), upper case.
name_uuid() {
  local ns hex b6 b8
  ns=$(printf '%s' "$1" | tr -d '{}-' | tr 'A-F' 'a-f')
  [[ $ns =~ ^[0-9a-f]{32}$ ]] || { echo "name_uuid: '$1' is not a GUID" >&2; return 2; }
  hex=$( { printf "$(printf '%s' "$ns" | sed 's/../\\x&/g')"; printf '%s' "$2"; } | sha1sum | cut -c 1-32)
  # The version (5) in the high nibble of byte 6, the variant (10xx) in the high bits of byte 8.
  b6=$(printf '%02x' $(( (0x${hex:12:2} & 0x0f) | 0x50 )))
  b8=$(printf '%02x' $(( (0x${hex:16:2} & 0x3f) | 0x80 )))
  hex=${hex:0:12}$b6${hex:14:2}$b8${hex:18}
  printf '%s-%s-%s-%s-%s\n' "${hex:0:8}" "${hex:8:4}" "${hex:12:4}" "${hex:16:4}" "${hex:20:12}" | tr 'a-f' 'A-F'
}

product_code() {  # product_code VERSION ARCH SCOPE
  case "$2/$3" in
    x64/perMachine | x86/perMachine | x64/perUser) ;;
    *) echo "product_code: no package for $2/$3" >&2; return 2 ;;
  esac
  [[ $1 =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "product_code: '$1' is not a version a.b.c" >&2; return 2; }
  name_uuid "$TARVENIX_PRODUCT_NAMESPACE" "Tarvenix/$1/$2/$3"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  [ $# -eq 3 ] || { echo "usage: product_code.sh VERSION x64|x86 perMachine|perUser" >&2; exit 2; }
  product_code "$@"
fi

#!/usr/bin/env bash
# The product codes of the packages (installer/product_code.sh): name-based UUIDs as RFC 4122
# makes them (checked against published vectors), and the codes of released packages, which must
# never change (a changed code makes a reinstall of that version a second product).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../installer/product_code.sh"
failures=0
check() {  # check WHAT GOT EXPECTED
  [ "$2" = "$3" ] || { echo "product_code_test: $1: got '$2', expected '$3'"; failures=$((failures + 1)); }
}

# namespace | name | version 5 UUID
while IFS='|' read -r ns name expected; do
  check "name_uuid $ns $name" "$(name_uuid "$ns" "$name")" "$expected"
done <<'TABLE'
6ba7b810-9dad-11d1-80b4-00c04fd430c8|python.org|886313E1-3B8A-5372-9B90-0C9AEE199E5D
{6BA7B811-9DAD-11D1-80B4-00C04FD430C8}|https://www.rfc-editor.org/rfc/rfc9562|3349C653-56D8-5F05-8876-E348E193DC56
7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8D00|Tarvenix/é|FBCE3260-3FC4-5EFF-ABB8-9B39955618E9
TABLE

# version | architecture | scope | product code
while IFS='|' read -r version arch scope expected; do
  check "product_code $version $arch $scope" "$("$here/../installer/product_code.sh" "$version" "$arch" "$scope")" "$expected"
done <<'TABLE'
1.0.0|x64|perMachine|35C2D306-67C2-5A6D-BD21-8E596294047D
1.0.0|x86|perMachine|6454CA63-1F26-500F-86AB-1D089F547404
1.0.0|x64|perUser|A3EF62A8-3836-5CD3-95D2-3AED1B7DE696
1.0.1|x64|perMachine|C9CCD66D-490E-5A14-A8A5-D25B0F20B818
10.20.300|x86|perMachine|71AE95DB-9C6D-5722-81DE-6EE7B5AE5392
TABLE

# No code for what is not a package of ours or not a version.
while IFS='|' read -r version arch scope; do
  out=$("$here/../installer/product_code.sh" "$version" "$arch" "$scope" 2>/dev/null)
  check "product_code $version $arch $scope exit" "$?/$out" "2/"
done <<'TABLE'
1.0|x64|perMachine
1.0.0.0|x64|perMachine
1.0.0|arm64|perMachine
1.0.0|x86|perUser
TABLE

[ "$failures" -eq 0 ] || exit 1
echo "product_code_test: passed"

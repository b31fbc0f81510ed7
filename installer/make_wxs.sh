#!/usr/bin/env bash
# make_wxs.sh KIND REGISTRATION VERSION DLL32 DLL64 OUT [DOCS]: the WiX source of one package.
#   KIND x64       64-bit Windows, for all users: the 64-bit module in ProgramFiles64Folder\Tarvenix,
#                  the 32-bit one in ProgramFilesFolder\Tarvenix, each registered in its own view
#   KIND x86       32-bit Windows only, for all users: the 32-bit module in ProgramFilesFolder\Tarvenix
#   KIND x64-user  as x64, for the installing user alone: both modules under
#                  LocalAppDataFolder\Programs\Tarvenix (x64\, x86\), the keys under
#                  HKCU\Software\Classes
# DOCS (default .) holds LICENSE and CHANGELOG.md, installed beside the modules (the 64-bit one's
# folder, or the per-user folder) as LICENSE.txt and CHANGELOG.md. DLL32, DLL64 and DOCS are
# relative to the folder wixl runs in (it takes no absolute source path).
#
# The x64 package is the one for 64-bit Windows, for 32-bit hosts too: it carries both modules.
# The x86 package refuses to install on a 64-bit Windows (a launch condition naming the x64
# package), so the two never own the same file or key on one machine, and the x64 packages refuse
# a 32-bit Windows. An x86 product that an earlier release let onto a 64-bit Windows is removed by
# the x64 package before it installs (its upgrade code in the x64 package's Upgrade table).
#
# The product code follows from version, architecture and scope (installer/product_code.sh): a
# rebuild of one version is the same product. The File table's Version column is filled after
# wixl, from the modules themselves (installer/file_versions.sh).
# REGISTRATION is what capture_registration.sh recorded for the matching machine layout (win64 for
# x64 and x64-user, win32 for x86): every key becomes a row of the installer's Registry table, in
# the component of its view, and the modules' paths become references to the installed files. So the
# package writes what DllRegisterServer writes, and the installer removes all of it again.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: make_wxs.sh x64|x86|x64-user REGISTRATION VERSION DLL32 DLL64 OUT [DOCS]"
kind=${1:?$usage} registration=${2:?$usage} version=${3:?$usage} dll32=${4:?$usage} dll64=${5:?$usage} out=${6:?$usage}
docs=${7:-.}
. "$here/product_code.sh"

# Fixed identities: the upgrade code ties the versions of one package together (a later one
# replaces an earlier one); components keep their GUIDs across versions.
x86_upgrade=7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8B02
case "$kind" in
  x64) upgrade=7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8B01 scope=perMachine arch=x64 ;;
  x86) upgrade=$x86_upgrade scope=perMachine arch=x86 ;;
  x64-user) upgrade=7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8B03 scope=perUser arch=x64 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
product=$(product_code "$version" "$arch" "$scope")
comp64=7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8C${kind: -1}4
comp32=7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8C${kind: -1}3
compdocs=7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8C${kind: -1}5
[ "$kind" = x64-user ] && comp64=7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8CE4 comp32=7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8CE3 \
  compdocs=7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8CE6

xml() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }

# Registry rows of one view: VIEW 64 takes Software\Classes\..., VIEW 32 Software\Classes\Wow6432Node\...
# (on a 32-bit Windows, Software\Classes\... is the one view). ROOT/PREFIX: where the rows go.
rows() {  # rows VIEW ROOT PREFIX PATH64 PATH32
  VIEW=$1 ROOT=$2 PREFIX=$3 PATH64=$4 PATH32=$5 awk -F '\037' '
    function hex(s,  i, n) { n = 0; s = tolower(s); for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return n }
    function unreg(s) { gsub(/\\\\/, "\001", s); gsub(/\\"/, "\"", s); gsub(/\001/, "\\", s); return s }
    function esc(s) { gsub(/&/, "\\&amp;", s); gsub(/</, "\\&lt;", s); gsub(/>/, "\\&gt;", s); gsub(/"/, "\\&quot;", s); return s }
    function value(s) {
      s = unreg(s)
      if (s == ENVIRON["PATH64"]) return "[#Module64]"
      if (s == ENVIRON["PATH32"]) return "[#Module32]"
      gsub(/\[/, "[\\[]", s); gsub(/\]/, "[\\]]", s)
      return esc(s)
    }
    {
      key = substr($1, 2, length($1) - 2)
      base = "HKEY_LOCAL_MACHINE\\Software\\Classes\\"
      if (index(key, base) != 1) next
      key = substr(key, length(base) + 1)
      wow = index(key, "Wow6432Node\\") == 1
      if (ENVIRON["VIEW"] == "32" && ENVIRON["SINGLE"] != "1") { if (!wow) next; key = substr(key, 13) }
      else if (wow) next
      if (NF < 2) next  # a key without values: made with the keys below it
      printf "        <RegistryKey Root=\"%s\" Key=\"%s%s\">\n", ENVIRON["ROOT"], esc(ENVIRON["PREFIX"]), esc(key)
      for (i = 2; i <= NF; i++) {
        f = $i
        if (substr(f, 1, 2) == "@=") { name = ""; v = substr(f, 3) }
        else { n = index(f, "\"="); name = unreg(substr(f, 2, n - 2)); v = substr(f, n + 2) }
        if (v ~ /^dword:/) { type = "integer"; v = sprintf("%.0f", hex(substr(v, 7))) }
        else { type = "string"; v = value(substr(v, 2, length(v) - 2)) }
        printf "          <RegistryValue%s Type=\"%s\" Value=\"%s\"/>\n", name == "" ? "" : " Name=\"" esc(name) "\"", type, v
      }
      printf "        </RegistryKey>\n"
    }' "$registration"
}

# The start of a component. For all users it is keyed on its first file; in the user's profile
# (ROOT HKCU) on a value of its own under HKCU\Software\Tarvenix, named after the component and
# holding VALUE: the installer's rules want a per-user key path there, since a file in a profile
# says nothing of which user has the component.
component_head() {  # component_head ID GUID WIN64 ROOT VALUE
  printf '      <Component Id="%s" Guid="%s" Win64="%s">\n' "$1" "$2" "$3"
  if [ "$4" = HKCU ]; then
    printf '        <RegistryValue Root="HKCU" Key="Software\\Tarvenix" Name="%s" Type="string" Value="%s" KeyPath="yes"/>\n' "$1" "$5"
    # Folders in the user's profile are not removed by themselves.
    printf '        <RemoveFolder Id="Remove%s" On="uninstall"/>\n' "$1"
  fi
}
file_row() {  # file_row ID NAME SOURCE KEYPATH: KEYPATH yes or no
  printf '        <File Id="%s" Name="%s" Source="%s" KeyPath="%s"/>\n' "$1" "$2" "$(printf '%s' "$3" | xml)" "$4"
}
file_keypath() { [ "$1" = HKCU ] && echo no || echo yes; }  # file_keypath ROOT: is the component's first file its key path?

# component ID GUID WIN64 FILE_ID SOURCE ROOT PATH64 PATH32 [VIEW PREFIX]...: a module and the rows of
# each VIEW given, under ROOT\PREFIX.
component() {
  local id=$1 guid=$2 win64=$3 file=$4 source=$5 root=$6 path64=$7 path32=$8
  shift 8
  component_head "$id" "$guid" "$win64" "$root" "[#$file]"
  file_row "$file" Tarvenix.dll "$source" "$(file_keypath "$root")"
  while [ $# -ge 2 ]; do
    rows "$1" "$root" "$2" "$path64" "$path32"
    shift 2
  done
  printf '      </Component>\n'
}

# documents DIR_ID WIN64 ROOT: LICENSE and CHANGELOG beside the modules.
documents() {
  component_head Documents "$compdocs" "$2" "$3" "[$1]"
  file_row License LICENSE.txt "$docs/LICENSE" "$(file_keypath "$3")"
  file_row Changelog CHANGELOG.md "$docs/CHANGELOG.md" no
  printf '      </Component>\n'
}

# What each package asks of the Windows it meets, and what it says when refused.
case "$kind" in
  x86) launch_condition='NOT VersionNT64'
       launch_message="Tarvenix-$version-x86.msi is for 32-bit Windows. On 64-bit Windows install Tarvenix-$version-x64.msi, which serves both 32-bit and 64-bit programs." ;;
  *) launch_condition='VersionNT64'
     launch_message="Tarvenix-$version-$kind.msi is for 64-bit Windows. On 32-bit Windows install Tarvenix-$version-x86.msi." ;;
esac
case "$kind" in
  x64) install_folder=Folder64 ;;
  x86) install_folder=Folder32 ;;
  x64-user) install_folder=UserFolder ;;
esac
comments="Containers for automation clients (Stack, Queue, QueueDBL, Heap, Heap2). Product $version; type library Tarvenix 9.0."

{
  cat <<HEAD
<?xml version="1.0" encoding="utf-8"?>
<!-- Generated by installer/make_wxs.sh from the registration DllRegisterServer writes. -->
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$product" Name="Tarvenix" Language="1033" Version="$version" Manufacturer="Tarvenix developers"
           UpgradeCode="$upgrade">
    <Package Description="Tarvenix containers for automation clients" InstallerVersion="500" Compressed="yes"
             InstallScope="$scope"/>
    <MajorUpgrade DowngradeErrorMessage="A later version of Tarvenix is already installed."/>
    <Condition Message="$(printf '%s' "$launch_message" | xml)">$launch_condition</Condition>
$([ "$kind" != x64 ] || printf '    <Upgrade Id="%s"><UpgradeVersion Minimum="0.0.0" IncludeMinimum="yes" Property="TARVENIX_X86_PRODUCTS"/></Upgrade>' "$x86_upgrade")
    <Property Id="ARPCOMMENTS" Value="$(printf '%s' "$comments" | xml)"/>
    <!-- The folder of the Add/Remove Programs entry, once the installer has resolved it: before
         RegisterProduct writes the entry. -->
    <CustomAction Id="SetInstallLocation" Property="ARPINSTALLLOCATION" Value="[$install_folder]"/>
    <InstallExecuteSequence>
      <Custom Action="SetInstallLocation" Sequence="1001"/>
    </InstallExecuteSequence>
    <Media Id="1" Cabinet="Tarvenix.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
HEAD
  m64='C:\Program Files\Tarvenix\Tarvenix.dll' m32='C:\Program Files (x86)\Tarvenix\Tarvenix.dll'
  case "$kind" in
    x64)
      echo '      <Directory Id="ProgramFiles64Folder"><Directory Id="Folder64" Name="Tarvenix">'
      component Component64 "$comp64" yes Module64 "$dll64" HKCR "$m64" "$m32" 64 ""
      documents Folder64 yes HKCR
      echo '      </Directory></Directory>'
      echo '      <Directory Id="ProgramFilesFolder"><Directory Id="Folder32" Name="Tarvenix">'
      component Component32 "$comp32" no Module32 "$dll32" HKCR "$m64" "$m32" 32 ""
      echo '      </Directory></Directory>'
      ;;
    x86)
      echo '      <Directory Id="ProgramFilesFolder"><Directory Id="Folder32" Name="Tarvenix">'
      SINGLE=1 component Component32 "$comp32" no Module32 "$dll32" HKCR - "$m64" 32 ""
      documents Folder32 no HKCR
      echo '      </Directory></Directory>'
      ;;
    x64-user)
      # The user's classes have views too (Software\Classes\Wow6432Node holds the 32-bit one), but
      # not every installer redirects a 32-bit component's rows there: both views' rows are written
      # from the 64-bit component, each at its full key.
      echo '      <Directory Id="LocalAppDataFolder"><Directory Id="UserPrograms" Name="Programs"><Directory Id="UserFolder" Name="Tarvenix">'
      echo '        <Directory Id="UserFolder64" Name="x64">'
      component Component64 "$comp64" yes Module64 "$dll64" HKCU "$m64" "$m32" 64 'Software\Classes\' 32 'Software\Classes\Wow6432Node\'
      echo '        </Directory>'
      echo '        <Directory Id="UserFolder32" Name="x86">'
      component Component32 "$comp32" no Module32 "$dll32" HKCU "$m64" "$m32"
      echo '        </Directory>'
      component_head UserFolder 7A4F2C61-3B1D-4E8A-9C57-0D2E6F1A8CE5 yes HKCU "[UserFolder]"
      echo '      </Component>'
      documents UserFolder yes HKCU
      echo '      </Directory></Directory></Directory>'
      ;;
  esac
  cat <<TAIL
    </Directory>
    <Feature Id="Modules" Title="Tarvenix" Level="1">
TAIL
  [ "$kind" = x86 ] || echo '      <ComponentRef Id="Component64"/>'
  [ "$kind" != x64-user ] || echo '      <ComponentRef Id="UserFolder"/>'
  echo '      <ComponentRef Id="Component32"/>'
  echo '      <ComponentRef Id="Documents"/>'
  cat <<TAIL
    </Feature>
  </Product>
</Wix>
TAIL
} >"$out"

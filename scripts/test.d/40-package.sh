#!/usr/bin/env bash
# The release packages, built by scripts/package.sh from a clean clone of the committed tree:
# the zip holds exactly the expected files; the programs' version resource, icon and manifest
# read back under Wine, and vantrel-scan.exe runs there; the .deb installs with apt-get, its
# programs run from /usr/bin, its desktop file is valid, the installed launcher asks pkexec for
# the program itself, and it removes cleanly; lintian finds no error; and a second build of
# the same clone gives the same SHA256SUMS.
#
# The second build re-links both programs and redraws the icon from the first build's objects:
# what could differ between two builds of one commit is made at those steps and in the
# packaging (times, order, owners), and the compiled objects hold no build path, which is
# checked on the programs directly. Compiling everything a second time would cost minutes and
# show nothing more.
set -euo pipefail
trap 'echo "FAILED at line $LINENO: $BASH_COMMAND" >&2' ERR
root=$(cd "$(dirname "$0")/../.." && pwd)
started=$(date +%s)
fail() { echo "FAILED: $*" >&2; exit 1; }

VANTREL_EXTRA_PACKAGES="lintian desktop-file-utils" "$root/scripts/install-deps.sh"

# A fixed place, so that a developer's compiler cache serves the next run.
check="$root/build/package-check"
clone="$check/clone"
rm -rf "$clone" "$check/dist-1" "$check/dist-2"
mkdir -p "$check"
commit=$(git -C "$root" rev-parse HEAD)
git clone -q --no-checkout "$root" "$clone"
git -C "$clone" checkout -q --detach "$commit"
# Taken over from this tree: the Windows library prefix, which depends on no source of the
# project and which the clone's build-deps.sh rebuilds when its stamp (the script and the
# toolchain file) differs, and cpp-httplib's header from its Debian source package.
mkdir -p "$clone/build" "$root/build/windows-deps"
ln -s "$root/build/windows-deps" "$clone/build/windows-deps"
[ -d "$root/build/third_party" ] && cp -a "$root/build/third_party" "$clone/build/"

echo "--- first build"
VANTREL_DIST="$check/dist-1" "$clone/scripts/package.sh"
echo "--- second build: both programs re-linked, the icon redrawn"
rm -f "$clone"/build/package-{windows,linux}/scanner/vantrel{,-scan}{,.exe}{,.map}
rm -rf "$clone/build/package-windows/resources"
VANTREL_DIST="$check/dist-2" "$clone/scripts/package.sh" >/dev/null
cmp "$check/dist-1/SHA256SUMS" "$check/dist-2/SHA256SUMS" ||
  fail "two builds differ: $(diff "$check/dist-1/SHA256SUMS" "$check/dist-2/SHA256SUMS")"
echo "two builds: the same SHA256SUMS"

dist="$check/dist-1"
label=$(sed -n 's/.* version = "\(.*\)";$/\1/p' "$clone/scanner/source/common/app.h")
zip="$dist/Vantrel-$label-windows-x64.zip"
deb="$dist/vantrel_${label/-/\~}-1_amd64.deb"
(cd "$dist" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the files"
work=$(mktemp -d)
export WINEPREFIX="$check/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "--- the zip"
# The licences are those of the libraries linked into the Windows programs; libzip only while
# the programs use it.
# The HEVC decoder (LGPL) is a DLL with its Debian source package beside it.
expected=(licenses/cpp-httplib.txt licenses/gcc-mingw-w64-base.txt licenses/giflib.txt
  licenses/libjpeg-turbo.txt licenses/libpng1.6.txt licenses/libz-mingw-w64-dev.txt
  licenses/mingw-w64-common.txt licenses/nlohmann-json3-dev.txt licenses/vantrel.txt
  licenses/dav1d.txt licenses/libde265.txt licenses/libwebp.txt licenses/tiff.txt
  libde265.dll vantrel-scan.exe vantrel.exe 使用说明.txt)
while IFS= read -r file; do expected+=("source/libde265/$(basename "$file")"); done < <(
  find "$root/build/windows-deps/prefix/share/source/libde265" -type f)
grep -q 'libzip\.a(' "$clone/build/package-windows/scanner/vantrel.exe.map" && expected+=(licenses/libzip.txt)
python3 - "$zip" "${expected[@]}" <<'PY'
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names, expected = archive.namelist(), sorted(sys.argv[2:], key=str.encode)
if names != expected:
    sys.exit(f"the zip holds {names}\n        expected {expected}")
for entry in archive.infolist():
    if entry.file_size == 0:
        sys.exit(f"{entry.filename} is empty")
print(f"{len(names)} files, as expected")
PY
unzip -q "$zip" -d "$work/zip"
cmp "$work/zip/licenses/vantrel.txt" "$clone/LICENSE" || fail "licenses/vantrel.txt is not the project's LICENSE"
grep -q '只读' "$work/zip/使用说明.txt" || fail "使用说明.txt does not say that the disk is only read"
for exe in vantrel.exe vantrel-scan.exe; do
  for path in "$clone" "$root"; do
    ! grep -qaF "$path" "$work/zip/$exe" || fail "$exe holds the build path $path"
  done
done

echo "--- the Windows programs under Wine"
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 || fail "wineserver did not start"
wine wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
x86_64-w64-mingw32-g++-posix -std=c++23 -O2 -municode -static \
  "$root/scanner/tests/windows/resource_reader.cpp" -lversion -o "$work/resource_reader.exe"
read_resources() { wine "$work/resource_reader.exe" "$(winepath -w "$work/zip/$1")" 2>/dev/null | tr -d '\r'; }
for exe in vantrel.exe vantrel-scan.exe; do
  read_resources "$exe" >"$work/$exe.resources" || fail "$exe: no version resource or manifest"
  for line in "fixed file version: 0.3.6.0" "ProductName: Vantrel" "FileVersion: 0.3.6" \
              "ProductVersion: 0.3.6" "translation: 080404b0" "OriginalFilename: $exe" "icon groups: 1"; do
    grep -qxF "$line" "$work/$exe.resources" || fail "$exe: no \"$line\" in: $(cat "$work/$exe.resources")"
  done
  grep -q '^FileDescription: Vantrel .*[^ -~]' "$work/$exe.resources" || fail "$exe: no Chinese file description"
  for part in 'level="asInvoker"' '>PerMonitorV2<' '<longPathAware' 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
              '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
    grep -qF "$part" "$work/$exe.resources" || fail "$exe: the manifest lacks $part"
  done
  echo "$exe: $(grep '^FileDescription' "$work/$exe.resources"), version 0.3.6, icon and manifest"
done
version_line=$(wine "$work/zip/vantrel-scan.exe" --version 2>/dev/null | tr -d '\r')
[ "$version_line" = "vantrel-scan $label" ] || fail "vantrel-scan.exe --version: $version_line"
echo "vantrel-scan.exe --version: $version_line"

echo "--- lintian"
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
! grep -q '^E:' "$work/lintian" || fail "lintian reports errors"

echo "--- the Debian package: install, run, remove"
apt-get install -y -qq "$deb" >/dev/null
[ "$(/usr/bin/vantrel-scan --version)" = "vantrel-scan $label" ] || fail "vantrel-scan --version from /usr/bin"
desktop-file-validate /usr/share/applications/vantrel.desktop || fail "the desktop file is not valid"
[ -f /usr/share/icons/hicolor/scalable/apps/vantrel.svg ] || fail "no icon"
grep -q '<message>Vantrel 需要管理员权限' /usr/share/polkit-1/actions/org.vantrel.server.policy ||
  fail "the polkit action has no Chinese message"
# The installed launcher, started by a user, asks pkexec for the program itself (so that the
# package's polkit action applies) and hands it the display; this pkexec only writes it down.
# (A server already running would be woken instead.)
! curl -s -o /dev/null --max-time 2 http://127.0.0.1:17891/api/ping ||
  fail "a server answers on 127.0.0.1:17891: the launcher would wake it instead of asking pkexec"
mkdir -p "$work/bin"
printf '#!/bin/sh\n{ echo "$*"; echo "DISPLAY=$DISPLAY"; } >"%s/pkexec.log"\n' "$work" >"$work/bin/pkexec"
chmod 755 "$work/bin/pkexec" && chmod 777 "$work"
runuser -u nobody -- env PATH="$work/bin:/usr/bin:/bin" DISPLAY=:73 XAUTHORITY=/nonexistent \
  /usr/bin/vantrel >/dev/null 2>&1 || fail "the launcher ended with an error: $(cat "$work/pkexec.log" 2>/dev/null)"
printf '/usr/bin/vantrel --elevated\nDISPLAY=:73\n' | cmp -s - "$work/pkexec.log" ||
  fail "pkexec was asked: $(cat "$work/pkexec.log" 2>/dev/null)"
echo "launcher: pkexec /usr/bin/vantrel --elevated, with the display"
apt-get remove --purge -y -qq vantrel >/dev/null
dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q 'install ok installed' && fail "vantrel is still installed"
for path in /usr/bin/vantrel /usr/bin/vantrel-scan /usr/share/doc/vantrel /usr/share/applications/vantrel.desktop \
            /usr/share/polkit-1/actions/org.vantrel.server.policy; do
  [ ! -e "$path" ] || fail "$path is left after removal"
done
echo "installed, ran and removed cleanly"

echo "sizes: $(cd "$dist" && stat -c '%n %s bytes' -- *.zip *.deb | tr '\n' ';')"
echo "40-package.sh: $(( $(date +%s) - started )) s"

#!/usr/bin/env bash
# Builds the release packages into build/dist (or $VANTREL_DIST): the Windows zip, the Debian
# package and their SHA256SUMS. Installs what it needs and builds the programs first, in trees
# of their own (build/package-windows, build/package-linux). The same commit gives the same
# bytes: every time inside is the last commit's, entries are sorted, owners are root, and the
# programs hold no build path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${VANTREL_DIST:-$root/build/dist}
windows_build="$root/build/package-windows"
linux_build="$root/build/package-linux"
prefix="$root/build/windows-deps/prefix"
httplib="$root/build/third_party/httplib"
packaging="$root/packaging"

version=$(sed -n 's/^project(vantrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
label=$(sed -n 's/.* version = "\(.*\)";$/\1/p' "$root/scanner/source/common/app.h")
debian_version="${label/-/\~}-1"
zip_name="Vantrel-$label-windows-x64.zip"
deb_name="vantrel_${debian_version}_amd64.deb"
[ -n "$version" ] && [[ "$label" == "$version"* ]] || { echo "package.sh: version $version, label $label" >&2; exit 1; }

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
export TZ=UTC LC_ALL=C.UTF-8
umask 022

echo "--- building the Windows programs"
VANTREL_WINDOWS_BUILD="$windows_build" "$root/scripts/windows/build.sh" \
  -DVANTREL_BUILD_TESTS=OFF -DVANTREL_PACKAGE=ON
echo "--- building the Linux programs"
# Debian's hardening flags, as a Debian package build would give them.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
VANTREL_BUILD_FLAVOUR=package-linux "$root/scripts/build.sh" \
  -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF -DVANTREL_PACKAGE=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$dist"
mkdir -p "$dist"
# Fills a text template's @NAME@ fields.
fill() {
  sed -e "s/@VERSION@/$label/g" -e "s/@DEBVERSION@/$debian_version/g" "$@"
}

echo "--- $zip_name"
zip_dir="$work/zip"
mkdir -p "$zip_dir/licenses"
cp "$windows_build/scanner/vantrel.exe" "$windows_build/scanner/vantrel-scan.exe" "$zip_dir/"
# The LGPL-licensed HEVC decoder is a DLL beside the programs, which load it by name: a user may
# put a build of their own in its place. Its complete Debian source package comes with it.
cp "$prefix/bin/libde265.dll" "$zip_dir/"
mkdir -p "$zip_dir/source/libde265"
cp "$prefix/share/source/libde265/"* "$zip_dir/source/libde265/"
# Notepad reads it best with a byte-order mark and CR LF line ends.
{ printf '\xef\xbb\xbf'; fill "$packaging/windows/使用说明.txt" | sed 's/$/\r/'; } >"$zip_dir/使用说明.txt"
python3 "$root/scripts/package/licences.py" "$zip_dir/licenses" --build "$windows_build" \
  --program vantrel.exe vantrel-scan.exe --prefix "$prefix" --httplib "$httplib"
cp "$root/LICENSE" "$zip_dir/licenses/vantrel.txt"
python3 "$root/scripts/package/make_zip.py" "$zip_dir" "$dist/$zip_name"

echo "--- $deb_name"
deb="$work/deb"
doc="$deb/usr/share/doc/vantrel"
install -d "$deb/DEBIAN" "$deb/usr/bin" "$doc" "$deb/usr/share/man/man1" \
  "$deb/usr/share/applications" "$deb/usr/share/polkit-1/actions" \
  "$deb/usr/share/icons/hicolor/scalable/apps"
install -m 755 "$linux_build/scanner/vantrel" "$linux_build/scanner/vantrel-scan" "$deb/usr/bin/"
install -m 644 "$packaging/linux/vantrel.desktop" "$deb/usr/share/applications/"
install -m 644 "$packaging/linux/org.vantrel.server.policy" "$deb/usr/share/polkit-1/actions/"
install -m 644 "$packaging/icon/vantrel.svg" "$deb/usr/share/icons/hicolor/scalable/apps/"
for size in 48 256; do
  install -d "$deb/usr/share/icons/hicolor/${size}x${size}/apps"
  rsvg-convert -w $size -h $size -o "$deb/usr/share/icons/hicolor/${size}x${size}/apps/vantrel.png" \
    "$packaging/icon/vantrel.svg"
done
for page in vantrel.1 vantrel-scan.1; do
  fill "$packaging/linux/$page" | gzip -9n >"$deb/usr/share/man/man1/$page.gz"
done
{
  printf 'vantrel (%s) unstable; urgency=medium\n\n  * Release %s.\n\n' "$debian_version" "$label"
  printf ' -- Vantrel developers <developers@vantrel.invalid>  %s\n' "$(date -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.Debian.gz"

# The copyright file: the project's licence, then that of every library compiled into the
# programs (the shared libraries they use bring their own with their packages).
python3 "$root/scripts/package/licences.py" "$work/linux-licences" --build "$linux_build" \
  --program vantrel vantrel-scan --httplib "$httplib" --leave libc6-dev "libgcc-$(gcc -dumpversion)-dev"
{
  printf 'Vantrel\n\n'
  cat "$root/LICENSE"
  for licence in "$work"/linux-licences/*.txt; do
    printf '\n\nThe programs contain code of %s:\n\n' "$(basename "$licence" .txt)"
    cat "$licence"
  done
} >"$doc/copyright"

# Dependencies from the shared libraries the programs are linked with.
mkdir -p "$work/shlibs/debian"
printf 'Source: vantrel\n\nPackage: vantrel\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$deb/usr/bin/vantrel" "$deb/usr/bin/vantrel-scan" |
  sed -n 's/^shlibs:Depends=//p')
installed_size=$(du -k -s --apparent-size --exclude=DEBIAN "$deb" | cut -f1)
fill "$packaging/linux/control.in" |
  sed -e "s/@DEPENDS@/$depends/" -e "s/@INSTALLED_SIZE@/$installed_size/" >"$deb/DEBIAN/control"
find "$deb" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$deb" "$dist/$deb_name" >/dev/null

(cd "$dist" && sha256sum "$zip_name" "$deb_name" >SHA256SUMS)
echo "--- $dist"
(cd "$dist" && ls -l "$zip_name" "$deb_name" && cat SHA256SUMS)

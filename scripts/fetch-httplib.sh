#!/usr/bin/env bash
# Unpacks cpp-httplib's full single header from the Debian source package into $1 (default: third_party/httplib).
# The binary package ships a split header plus a Linux-only shared library, which the Windows build cannot use.
# Its Debian copyright file comes along as $1/copyright: the release packages ship it.
set -euo pipefail
dest=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/third_party/httplib}
[ -f "$dest/httplib.h" ] && [ -f "$dest/copyright" ] && exit 0
"$(dirname "$0")/debian-sources.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq --download-only cpp-httplib >/dev/null && dpkg-source -x --no-check ./*.dsc src >/dev/null)
mkdir -p "$dest"
# An unchanged header keeps its time, so builds that include it do not start over.
cmp -s "$work/src/httplib.h" "$dest/httplib.h" || cp "$work/src/httplib.h" "$dest/httplib.h"
cp "$work/src/LICENSE" "$dest/LICENSE" 2>/dev/null || true
cp "$work/src/debian/copyright" "$dest/copyright"

#!/usr/bin/env bash
# Lets apt fetch Debian 12 source packages: from the release, its updates and its security
# suite, so that what is built from source (the Windows libraries, cpp-httplib's header) is
# the newest Debian version, security fixes included. Run as root; does nothing when set.
set -euo pipefail
list=/etc/apt/sources.list.d/vantrel-src.sources
grep -qs '^Suites: bookworm-security' "$list" && exit 0
cat > "$list" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt-get update -qq

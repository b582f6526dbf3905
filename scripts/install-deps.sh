#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (run as root on Debian 12).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libcurl4-openssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libpng-dev libgif-dev zlib1g-dev
  libwebp-dev libdav1d-dev libtiff-dev libde265-dev
  libheif-examples webp libavif-bin libtiff-tools python3-pil ffmpeg
  dosfstools mtools exfatprogs exfat-fuse ntfs-3g fdisk gdisk util-linux mount
  python3 zip imagemagick curl dpkg-dev strace clang-14 libclang-rt-14-dev wrk
  libx11-dev xvfb x11-utils chromium fonts-wqy-zenhei
)
[ "${VANTREL_EXTRA_PACKAGES:-}" ] && read -r -a extra <<<"$VANTREL_EXTRA_PACKAGES" && packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

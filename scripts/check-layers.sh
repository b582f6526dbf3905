#!/usr/bin/env bash
# Fails when a folder of scanner/source includes a header of a folder above it. The folders are
# floors, each using only itself and those below: shell, service, scan, fs, validate, disk,
# common. A folder missing from that list fails too, so a new one is placed before it is used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source_root=${1:-$root/scanner/source}
floors=(shell service scan fs validate disk common)

floor_of() {
  local i
  for i in "${!floors[@]}"; do
    if [ "${floors[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

bad=0
for dir in "$source_root"/*/; do
  folder=$(basename "$dir")
  own=$(floor_of "$folder")
  if [ "$own" -lt 0 ]; then
    echo "check-layers: scanner/source/$folder is not placed among: ${floors[*]}" >&2
    bad=1
    continue
  fi
  # Every #include of a "folder/..." or <folder/...> path, relative climbs ("../") dropped.
  while IFS=: read -r file line text; do
    target=$(sed -E 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]((\.\./|\./)*)([^/">]+)/.*@\3@' \
      <<<"$text")
    [ "$target" = "$text" ] && continue  # no folder in the path: a system or library header
    floor=$(floor_of "$target")
    [ "$floor" -lt 0 ] && continue  # a library's own folder (nlohmann/, gtest/, ...)
    if [ "$floor" -lt "$own" ]; then
      echo "check-layers: ${file#"$source_root"/}:$line includes $target/ from $folder/:" \
        "$(sed -E 's/^[[:space:]]+//' <<<"$text")" >&2
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$dir" || true)
done
if [ "$bad" -ne 0 ]; then
  echo "check-layers: includes must point down: ${floors[*]}" >&2
  exit 1
fi
echo "check-layers: every include points down (${floors[*]})"

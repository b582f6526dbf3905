#!/usr/bin/env bash
# The Windows build: vantrel.exe and vantrel-scan.exe cross-built with MinGW-w64, the unit tests
# run under Wine (with a headless X server, so windows and message boxes exist), then the real
# programs checked against the Linux build: the server's replies, its app window launch and
# watcher, the wake of a running server, and scans of real images mapped as a raw disk.
set -euo pipefail
trap 'echo "FAILED at line $LINENO: $BASH_COMMAND" >&2' ERR
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/windows"
linux="$root/build/release"
started=$(date +%s)

failures=()
VANTREL_KEEP_GOING=1 "$root/scripts/windows/build.sh" || failures+=("some targets did not build (see above)")
[ -f "$build/scanner/vantrel.exe" ] && [ -f "$build/scanner/vantrel-scan.exe" ] ||
  { echo "FAILED: the Windows programs did not build" >&2; exit 1; }
# The Linux programs the Windows ones are compared with (stage 10 normally built them already).
if [ ! -x "$linux/scanner/vantrel-scan" ] || [ ! -x "$linux/scanner/vantrel" ]; then
  "$root/scripts/build.sh"
fi

fail() { echo "FAILED: $*" >&2; exit 1; }
to_windows() { winepath -w "$1" 2>/dev/null; }

echo "--- the programs: subsystems, and nothing to install beside them"
subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem[[:space:]]*[0-9a-f]*[[:space:]]*//p'; }
[ "$(subsystem "$build/scanner/vantrel.exe")" = "(Windows GUI)" ] || fail "vantrel.exe is not a GUI program"
[ "$(subsystem "$build/scanner/vantrel-scan.exe")" = "(Windows CUI)" ] || fail "vantrel-scan.exe is not a console program"
# One DLL of ours goes beside them: the LGPL-licensed HEVC decoder, which a user may replace;
# it needs nothing but system DLLs itself.
for exe in vantrel.exe vantrel-scan.exe libde265.dll; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$build/scanner/$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  for dll in $dlls; do
    case "$dll" in
      advapi32.dll|kernel32.dll|msvcrt.dll|ole32.dll|shell32.dll|user32.dll|winhttp.dll|ws2_32.dll) ;;
      libde265.dll) [ "$exe" != libde265.dll ] || fail "libde265.dll needs itself" ;;
      *) fail "$exe needs $dll, which Windows does not ship" ;;
    esac
  done
  echo "$exe: $dlls"
done

work=$(mktemp -d)
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
holder_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, found free by the X server itself; never reset when its last client
# leaves (a client connecting during a reset is refused).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
# The prefix made and its first start finished (the setup processes wineboot leaves behind have
# ended with the server), then a fresh, persistent Wine server for it: everything the tests
# leave running must not hold ctest's output pipe open.
wineserver -k >/dev/null 2>&1 || true
mkdir -p "$WINEPREFIX"
wine wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
wineserver -w
wineserver -p >/dev/null 2>&1 || fail "wineserver did not start"

version=$(wine "$build/scanner/vantrel-scan.exe" --version 2>/dev/null | tr -d '\r')
[ "$version" = "vantrel-scan 0.3.6-mvp" ] || fail "vantrel-scan.exe --version: $version"

echo "--- unit tests under Wine"
# The test images are the same on both platforms: use the ones stage 10 made when they exist.
if [ -d "$linux/fixtures" ] && [ ! -e "$build/fixtures" ]; then ln -s "$linux/fixtures" "$build/fixtures"; fi
ctest --test-dir "$build" --output-on-failure -j2 --timeout 600 || failures+=("unit tests under Wine")

echo "--- scans of raw disks: \\\\.\\PhysicalDrive1 under Wine against the Linux build"
# A formatted card is scanned deep too: the sweep reads the raw disk to its end.
# The pictures card holds HEIC, WebP, AVIF and TIFF files made by their encoders, intact and
# damaged: every verdict and thumbnail must come out the same; so must those of the video card's
# clips made by ffmpeg, read by parts.
images=(fat32/fat32-superfloppy.img fat32/fat32-mbr.img fat12-16/fat16-mbr.img
        fat12-16/fat12-superfloppy.img exfat/exfat-mbr.img exfat/exfat-gpt.img
        ntfs/ntfs-mbr.img demo/demo-sd.img pictures/pictures-card.img videos/videos-card.img
        "formatted/formatted-exfat.img --deep")
for entry in "${images[@]}"; do
  read -r image option <<<"$entry"
  path="$build/fixtures/$image"
  [ -f "$path" ] || fail "fixture image $image missing"
  ln -sfn "$path" "$WINEPREFIX/dosdevices/physicaldrive1"
  "$linux/scanner/vantrel-scan" "$path" --json $option >"$work/linux.json" 2>/dev/null || true
  wine "$build/scanner/vantrel-scan.exe" '\\.\PhysicalDrive1' --json $option >"$work/windows.json" 2>/dev/null || true
  python3 - "$work/linux.json" "$work/windows.json" "$entry" <<'PY'
import json, sys
linux, windows = (json.load(open(p, encoding="utf-8")) for p in sys.argv[1:3])
# The device name differs by design (the image file, the raw disk), and a thumbnail is named
# after the time it was made; everything else must not differ.
for state in (linux, windows):
    state.pop("device", None)
    for item in state.get("items") or []:
        if "preview" in item:
            item["preview"] = "thumbnail"
if not linux.get("done") or not linux.get("items"):
    sys.exit(f"{sys.argv[3]}: the Linux scan found nothing to compare: {linux}")
if linux != windows:
    sys.exit(f"{sys.argv[3]}: Windows and Linux scans differ\nlinux:   {linux}\nwindows: {windows}")
print(f"{sys.argv[3]}: {len(linux['items'])} items, same on both")
PY
done
rm -f "$WINEPREFIX/dosdevices/physicaldrive1"

echo "--- the server: replies, app window, watcher, wake"
# Exact bytes of a reply: status line, Content-Type, body.
fetch() {
  curl -s -o "$2.body" -D "$2.head" --max-time 5 "http://127.0.0.1:17891$1" || return 1
  { head -n1 "$2.head" | tr -d '\r'; grep -i '^content-type:' "$2.head" | tr -d '\r'; cat "$2.body"; } >"$2"
}
wait_for_server() {
  for _ in $(seq 150); do curl -s -o /dev/null --max-time 1 http://127.0.0.1:17891/api/ping && return 0; sleep 0.2; done
  return 1
}

# The Linux server, without a display so that it opens no window.
env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work" "$linux/scanner/vantrel" --elevated >/dev/null 2>&1 &
linux_pid=$!
wait_for_server || fail "the Linux server did not answer"
fetch /api/ping "$work/linux-ping"
fetch /api/status "$work/linux-status"
kill "$linux_pid"; wait "$linux_pid" 2>/dev/null || true

# The Windows server finds a stand-in for Edge on PATH that records its arguments and shows a
# window titled "Vantrel" for 8 s.
edge_dir="$work/edge"
mkdir -p "$edge_dir"
x86_64-w64-mingw32-g++-posix -std=c++23 -O2 -municode -mwindows -static \
  "$root/scanner/tests/windows/fake_msedge.cpp" -o "$edge_dir/msedge.exe"
export WINEPATH; WINEPATH=$(to_windows "$edge_dir")
export VANTREL_FAKE_EDGE_LOG; VANTREL_FAKE_EDGE_LOG=$(to_windows "$work/edge.log")
export VANTREL_FAKE_EDGE_MS=8000
: >"$work/edge.log"
wine "$build/scanner/vantrel.exe" --elevated 2>"$work/server.err" &
server_pid=$!
wait_for_server || fail "vantrel.exe --elevated did not answer"
fetch /api/ping "$work/windows-ping"
fetch /api/status "$work/windows-status"
printf 'HTTP/1.1 200 OK\nContent-Type: application/json\n{"ok":true,"version":"0.3.6-mvp"}' |
  cmp -s - "$work/windows-ping" || fail "/api/ping: $(cat "$work/windows-ping")"
cmp "$work/linux-ping" "$work/windows-ping" || fail "/api/ping differs from the Linux build"
cmp "$work/linux-status" "$work/windows-status" ||
  fail "/api/status differs: linux $(cat "$work/linux-status") windows $(cat "$work/windows-status")"
# (The C runtime's text mode ends the line with CR LF on Windows.)
tr -d '\r' <"$work/server.err" |
  grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Vantrel 0\.3\.6-mvp running at http://127\.0\.0\.1:17891$' ||
  fail "start-up line: $(cat "$work/server.err")"

# The window launched 450 ms after the start, with the server's nine arguments.
for _ in $(seq 100); do grep -q -- '--window-size' "$work/edge.log" && break; sleep 0.1; done
window_opened=$(date +%s%N)
profile=$(grep -- '--user-data-dir=' "$work/edge.log" | head -n1 | sed 's/^--user-data-dir=//')
printf -- '---\n--app=http://127.0.0.1:17891\n--user-data-dir=%s\n--no-first-run\n--disable-extensions\n--disable-sync\n--disable-default-apps\n--disable-background-mode\n--disable-component-update\n--window-size=1180,820\n' "$profile" |
  cmp -s - "$work/edge.log" || fail "Edge arguments: $(cat "$work/edge.log")"
[[ "$profile" == *'\Vantrel\edge-profile-'* ]] || fail "profile folder $profile"
sleep 1.5  # the watcher has seen the window by now

# A second start finds the server, which shows its existing window: no new launch, no prompt.
timeout 20 wine "$build/scanner/vantrel.exe" >/dev/null 2>&1 || fail "the second start did not end with 0"
[ "$(grep -c -- '^---$' "$work/edge.log")" = 1 ] || fail "the second start launched a window: $(cat "$work/edge.log")"

# The window closes 8 s after it opened; the watcher ends the server about 3 s later, status 0.
for _ in $(seq 300); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server_pid" 2>/dev/null && fail "the server still runs 20 s after its window closed"
ended=$(date +%s%N)
status=0
wait "$server_pid" || status=$?
[ "$status" = 0 ] || fail "the server ended with status $status"
after_close=$(( (ended - window_opened) / 1000000 - 8000 ))
echo "server ended ${after_close} ms after its window closed"
# At least the 2.5 s of absence; at most a few looks later (Wine's start-up adds some slack).
[ "$after_close" -ge 2000 ] && [ "$after_close" -le 6000 ] || fail "ended ${after_close} ms after the window closed"
echo "server: replies equal to the Linux build, window launched and watched, wake answered"

# Something else holds the port and never answers: the server says why it cannot serve, in the
# system's words for the socket error, and ends with status 0 once the box is closed.
x86_64-w64-mingw32-g++-posix -std=c++23 -O2 -municode -static \
  "$root/scanner/tests/windows/read_message_box.cpp" -o "$work/read_message_box.exe"
# (SO_REUSEADDR only lets it bind past the closed connections of the checks above.)
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 17891)); s.listen(16)
open(sys.argv[1], "w").close()
time.sleep(120)' "$work/port-held" &
holder_pid=$!
for _ in $(seq 100); do [ -e "$work/port-held" ] || ! kill -0 "$holder_pid" 2>/dev/null && break; sleep 0.1; done
[ -e "$work/port-held" ] || fail "the port could not be held for the taken-port check"
wine "$build/scanner/vantrel.exe" --elevated >/dev/null 2>&1 &
failing_pid=$!
wine "$work/read_message_box.exe" Vantrel "$(to_windows "$work/taken-box.txt")" ||
  fail "no message box when the port is taken"
status=0
wait "$failing_pid" || status=$?
kill "$holder_pid" 2>/dev/null || true
holder_pid=
[ "$status" = 0 ] || fail "the server on a taken port ended with status $status"
# The system's words for WSAEADDRINUSE; Wine has none, and the number stands in for them.
wine "$work/read_message_box.exe" --error-text 10048 "$(to_windows "$work/in-use.txt")"
reason=$(cat "$work/in-use.txt")
[ -n "$reason" ] || reason="Windows error 10048"
expected=$(printf '本地检测服务启动失败：\n\nlisten 127.0.0.1:17891: %s' "$reason")
[ "$(cat "$work/taken-box.txt")" = "$expected" ] ||
  fail "serve-failure message: $(cat "$work/taken-box.txt") (expected: $expected)"
echo "taken port: $(tr '\n' ' ' <"$work/taken-box.txt")"

# The launcher with no server running: it asks for the elevated copy ("runas"; Wine grants it at
# once), which serves and opens its window, and ends itself.
export VANTREL_FAKE_EDGE_MS=3000
: >"$work/edge.log"
timeout 20 wine "$build/scanner/vantrel.exe" >/dev/null 2>&1 || fail "the launcher did not end with 0"
wait_for_server || fail "the launcher started no server"
for _ in $(seq 100); do grep -q -- '--window-size' "$work/edge.log" && break; sleep 0.1; done
grep -qx -- '--disable-component-update' "$work/edge.log" || fail "the elevated server opened no window"
# Its window closes after 3 s, and the server ends about 3 s later.
for _ in $(seq 150); do curl -s -o /dev/null --max-time 1 http://127.0.0.1:17891/api/ping || break; sleep 0.2; done
curl -s -o /dev/null --max-time 1 http://127.0.0.1:17891/api/ping && fail "the elevated server did not end"
echo "launcher: elevated server started, served and ended with its window"

echo "20-windows.sh: $(( $(date +%s) - started )) s"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Runs a command with a virtual X display and a throw-away Wine prefix, so the
# Windows programs and their tests run on a Linux machine without a screen:
#   with-wine.sh COMMAND [ARGS...]
# Wine prints nothing of its own (WINEDEBUG=-all), installs no Mono or Gecko,
# opens no crash dialog and keeps all windows in one virtual desktop.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/orva-wine.XXXXXX")
xvfb_pid=""
cleanup() {
  set +e
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The display: Xvfb writes the number it took to file descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "with-wine: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wineboot --init >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
if compgen -G "/usr/share/wine/fonts/*.ttf" >/dev/null; then
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
fi
wineserver -w
wineserver -p  # one server for every program that follows
# Start Wine's services now, with no output attached: started by the first
# test program they would inherit its output pipe and keep it open.
wine cmd /c exit </dev/null >/dev/null 2>&1

"$@"

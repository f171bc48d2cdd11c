#!/usr/bin/env bash
# The console as a user who clicks its icon starts it: the Exec line of the
# installed desktop entry, run on a state root no host serves, starts the
# driver host and a console whose window answers a ping; run again beside
# that host, it starts no second one.
#
#   desktop_entry_test.sh INSTALL_FOLDER
set -euo pipefail
bin=$1
entry=$bin/share/applications/qvtarken-console.desktop
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen

fail() { echo "FAIL: $*"; exit 1; }

root=$(mktemp -d)
export QVT_ROOT=$root
console=
cleanup() {
  [ -n "$console" ] && kill -TERM "$console" 2>/dev/null && wait "$console" 2>/dev/null
  "$bin/qvtarken" stop --root "$root" >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT
"$bin/qvtreg" set 'HKCU\Software\Brennix\Qvtarken\AutoUpdate' AutoUpdateInterval REG_DWORD 0 >/dev/null

# The entry's command, its words as the desktop splits them (no field codes).
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -n "$exec_line" ] || fail "the entry has no Exec line"
eval "command=($exec_line)"

serving() { [ -e "$root/qvtarken.lock" ] && ! flock --nonblock --shared "$root/qvtarken.lock" true; }

# Starts the entry's command and waits for the console's window, which the
# shared block publishes, to answer a ping.
start_console() {
  "${command[@]}" >"$root/console.out" 2>&1 &
  console=$!
  local block="$root/run/objects/global/__37C4C54DC1011D5F324D7526BF466037D33DCEE0__0__" window=0
  for _ in $(seq 300); do
    window=$(od -An -tu4 -j $(($(getconf PAGESIZE) + 12)) -N4 "$block" 2>/dev/null | tr -d ' ') || window=0
    [ "${window:-0}" != 0 ] && break
    kill -0 "$console" 2>/dev/null || fail "the console ended: $(cat "$root/console.out")"
    sleep 0.1
  done
  [ "${window:-0}" != 0 ] || fail "the console published no window: $(cat "$root/console.out")"
  answer=$("$bin/qvtmsg" send "$window" 0x8100 0 0 5000 || true)
  [ "$answer" = "answer 1" ] || fail "the console's window did not answer: $answer"
  kill -TERM "$console"
  wait "$console" || fail "the console ended with $?"
  console=
}

serving && fail "a host serves the fresh root"
start_console
serving || fail "no host serves the root after the console ran"
host=$(cat "$root/qvtarken.lock")
start_console
[ "$(cat "$root/qvtarken.lock")" = "$host" ] || fail "a second host replaced the first"
echo "the desktop entry started the host and the console, and the console alone beside a host"

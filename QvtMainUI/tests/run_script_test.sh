#!/usr/bin/env bash
# The README's first command on a built tree, offscreen: with --scratch it
# ends 0, stops the host it started and leaves no state root; on a kept root
# the host it started outlives the console with its units, the second run
# finds it serving, and the user's options and image list survive both.
#
#   run_script_test.sh SCRIPTS_RUN BUILD_TREE HOST_CLIENT
set -euo pipefail
run=$1
export QVT_RUN_BUILD=$2
qvtreg="$2/bin/qvtreg"
qvtarken="$2/bin/qvtarken"
host_client=$3
unset DISPLAY WAYLAND_DISPLAY

fail() { echo "FAIL: $*"; exit 1; }

# What a run said goes to a file: the host it starts keeps its output open
# until it is stopped.
log=$(mktemp)
kept=$(mktemp -d)
cleanup() {
  "$qvtarken" stop --root "$kept" >/dev/null 2>&1 || true
  rm -rf "$log" "$kept"
}
trap cleanup EXIT
run_once() {
  local status=0
  timeout 120 "$run" "$@" >"$log" 2>&1 || status=$?
  said=$(cat "$log")
  return "$status"
}

run_once --scratch || fail "--scratch ended with $?: $said"
root=$(sed -n 's/^qvtarken serves //p' <<<"$said")
[ -n "$root" ] || fail "no host was started: $said"
grep -q "answers a ping" <<<"$said" || fail "no ping was answered: $said"
grep -q "ended on SIGTERM with status 0" <<<"$said" || fail "the console did not end cleanly: $said"
grep -q "qvtarken stopped" <<<"$said" || fail "the host was not stopped: $said"
[ ! -e "$root" ] || fail "the scratch root $root was left behind"

export QVT_ROOT=$kept
options='HKCU\Software\Brennix\Qvtarken\Options'
"$qvtreg" set 'HKCU\Software\Brennix\Qvtarken\AutoUpdate' AutoUpdateInterval REG_DWORD 0 >/dev/null
images='HKCU\Software\Brennix\Qvtarken\ImageDatabase\0'
"$qvtreg" set "$options" ActionAfterCloseMainWin REG_DWORD 0 >/dev/null
"$qvtreg" set "$images" ImageName REG_SZ 'Z:\tmp\work.QVT' >/dev/null
# The host's pid and its units, as an outside client lists them.
host_state() {
  echo "pid $(cat "$kept/qvtarken.lock" 2>/dev/null)"
  python3 "$host_client" --units "$kept"
}
run_once || fail "the first run on a kept root ended with $?: $said"
grep -q "^qvtarken serves $kept" <<<"$said" || fail "the first run started no host: $said"
grep -q "qvtarken keeps serving $kept" <<<"$said" || fail "the run did not say the host stays: $said"
grep -q "^qvtarken: logs to " <<<"$said" || fail "the run did not say where the host logs: $said"
flock --nonblock --shared "$kept/qvtarken.lock" true 2>/dev/null &&
  fail "no host serves the kept root after the console ended"
before=$(host_state) || fail "the host's units cannot be listed: $before"
[ "$(wc -l <<<"$before")" -gt 1 ] || fail "the host has no units: $before"
run_once || fail "the second run on a kept root ended with $?: $said"
grep -q "qvtarken already serves $kept" <<<"$said" || fail "the second run did not find the host: $said"
after=$(host_state)
[ "$after" = "$before" ] || fail "the host or its units changed across a console: $before / $after"
"$qvtarken" stop --root "$kept" >/dev/null || fail "the kept root's host did not stop"
for left in run/qvtarken.sock qvtarken.lock; do
  [ ! -e "$kept/$left" ] || fail "the stopped host left $left behind"
done
"$qvtreg" query "$options" ActionAfterCloseMainWin | grep -q 0 || fail "the options did not survive"
"$qvtreg" query "$images" ImageName | grep -qF 'work.QVT' || fail "the image list did not survive"
echo "scripts/run ran twice on a kept root beside one host and once on a scratch root"

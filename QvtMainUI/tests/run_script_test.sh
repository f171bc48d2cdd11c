#!/usr/bin/env bash
# The README's first command on a built tree, offscreen: with --scratch it
# ends 0 and leaves neither its state root nor the host's socket and lock;
# on a kept root the user's options and image list survive two runs.
#
#   run_script_test.sh SCRIPTS_RUN BUILD_TREE
set -euo pipefail
run=$1
export QVT_RUN_BUILD=$2
qvtreg="$2/bin/qvtreg"
unset DISPLAY WAYLAND_DISPLAY

fail() { echo "FAIL: $*"; exit 1; }

# What a run said goes to a file: the host it starts keeps its output open
# until it is stopped.
log=$(mktemp)
kept=$(mktemp -d)
trap 'rm -rf "$log" "$kept"' EXIT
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
for round in 1 2; do
  run_once || fail "run $round on a kept root ended with $?: $said"
  for left in qvtarken.sock qvtarken.lock; do
    [ ! -e "$kept/run/$left" ] || fail "run $round left $left behind"
  done
done
"$qvtreg" query "$options" ActionAfterCloseMainWin | grep -q 0 || fail "the options did not survive"
"$qvtreg" query "$images" ImageName | grep -qF 'work.QVT' || fail "the image list did not survive"
echo "scripts/run ran twice on a kept root and once on a scratch root"

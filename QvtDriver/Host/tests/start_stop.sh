#!/usr/bin/env bash
# The program on a fresh state root: start loads the driver with the build's
# own pieces over the storage stack and serves its socket; stop takes it all
# down and leaves no socket or lock file behind, and the driver nothing of
# the system's. Options after the program go to start (--platform 9x).
set -euo pipefail
host=$1
shift
root=$(mktemp -d)
trap '"$host" stop --root "$root" >/dev/null 2>&1 || true; rm -rf "$root"' EXIT
"$host" start --root "$root" "$@" 2>"$root/host.log"
[ -S "$root/run/qvtarken.sock" ] || { echo "no socket after start"; cat "$root/host.log"; exit 1; }
if "$host" start --root "$root" "$@" 2>/dev/null; then echo "a second host started on the same root"; exit 1; fi
"$host" stop --root "$root"
for left in run/qvtarken.sock qvtarken.lock; do
  [ ! -e "$root/$left" ] || { echo "$left left behind"; exit 1; }
done
if grep -q . "$root/host.log"; then echo "the host said:"; cat "$root/host.log"; exit 1; fi

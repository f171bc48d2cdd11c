#!/bin/sh
# The console as the desktop's menu starts it (its desktop entry runs this):
# the driver host first, unless one already serves the state root (one the
# systemd user unit keeps, or one started before), then the console. The
# host keeps serving when the console ends, as a loaded driver outlives its
# console; `qvtarken stop` ends it.
#
#   qvtarken-console [ARGUMENTS...]     (the console's arguments)
set -u
bin=$(dirname "$(readlink -f "$0")")
root=${QVT_ROOT:-${HOME:-}/.local/share/qvtarken}
# A host holds the root's lock while it serves; one started meanwhile by
# someone else makes this start fail, which is as good.
lock="$root/qvtarken.lock"
if ! { [ -e "$lock" ] && ! flock --nonblock --shared "$lock" true 2>/dev/null; }; then
  "$bin/qvtarken" start >/dev/null || echo "qvtarken-console: the driver host did not start" >&2
fi
exec "$bin/QvtMainUI" "$@"

#!/bin/sh
# Runs a command with a display of its own (a throw-away Xvfb server), a private D-Bus session and
# a throw-away home, so tests that open real windows never touch the user's desktop or data.
#
#   with-display.sh COMMAND [ARGS...]
#
# Inside, ZORVA_TEST_DISPLAY=1 is set, so a nested call runs the command directly.
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 64
fi

if [ "${ZORVA_TEST_DISPLAY:-}" = 1 ]; then
    exec "$@"
fi

for tool in Xvfb xauth mcookie dbus-run-session; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is not installed" >&2
        exit 69
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorva-display.XXXXXX")
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    # Helper processes of the engine may still be writing their caches as they go down.
    for _ in 1 2 3; do
        rm -rf "$scratch" 2>/dev/null && break
        sleep 0.2
    done
    return 0
}
trap cleanup EXIT INT TERM
mkdir -m 0700 "$scratch/home" "$scratch/data" "$scratch/cache" "$scratch/config" "$scratch/runtime"

# Tests run in parallel, so a display number is only ours once our server holds it: the server
# refuses a number in use, and then the next one is tried. It writes the number to the ready pipe
# once it accepts clients, or closes the pipe when it gives up.
display=
attempt=0
while [ -z "$display" ] && [ "$attempt" -lt 50 ]; do
    attempt=$((attempt + 1))
    number=$(( ($$ + attempt * 7919) % 9000 + 100 ))
    rm -f "$scratch/xauthority" "$scratch/ready"
    xauth -q -f "$scratch/xauthority" add ":$number" . "$(mcookie)" 2>/dev/null
    mkfifo "$scratch/ready"
    Xvfb ":$number" -displayfd 3 -auth "$scratch/xauthority" -screen 0 1280x1024x24 -nolisten tcp \
        3>"$scratch/ready" 2>"$scratch/xvfb.log" &
    server=$!
    ready=
    read -r ready <"$scratch/ready" || true
    if [ "$ready" = "$number" ]; then
        display=":$number"
    else
        wait "$server" 2>/dev/null || true
        server=
    fi
done
if [ -z "$display" ]; then
    echo "$0: could not start Xvfb" >&2
    cat "$scratch/xvfb.log" >&2 || true
    exit 69
fi

status=0
env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY \
    ZORVA_TEST_DISPLAY=1 \
    DISPLAY="$display" \
    XAUTHORITY="$scratch/xauthority" \
    HOME="$scratch/home" \
    XDG_DATA_HOME="$scratch/data" \
    XDG_CACHE_HOME="$scratch/cache" \
    XDG_CONFIG_HOME="$scratch/config" \
    XDG_RUNTIME_DIR="$scratch/runtime" \
    GDK_BACKEND=x11 \
    NO_AT_BRIDGE=1 \
    dbus-run-session -- "$@" || status=$?
exit "$status"

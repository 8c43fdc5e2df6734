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

for tool in xvfb-run dbus-run-session; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is not installed" >&2
        exit 69
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorva-display.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 0700 "$scratch/home" "$scratch/data" "$scratch/cache" "$scratch/config" "$scratch/runtime"

status=0
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
    ZORVA_TEST_DISPLAY=1 \
    HOME="$scratch/home" \
    XDG_DATA_HOME="$scratch/data" \
    XDG_CACHE_HOME="$scratch/cache" \
    XDG_CONFIG_HOME="$scratch/config" \
    XDG_RUNTIME_DIR="$scratch/runtime" \
    GDK_BACKEND=x11 \
    NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    dbus-run-session -- "$@" || status=$?
exit "$status"

#!/bin/sh
# Runs a command inside a private D-Bus session that has its own gnome-keyring
# Secret Service with an unlocked, empty login keyring. The keyring files and the
# daemon's sockets live in a throw-away folder, so the user's real keyring is
# never read or changed, and no display is needed.
#
#   with-secret-service.sh COMMAND [ARGS...]
#
# Inside the session ZORVA_TEST_SECRET_SERVICE=1 is set, so a nested call (or a
# test executable that wraps itself) runs the command directly.
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 64
fi

if [ "${ZORVA_TEST_SECRET_SERVICE:-}" = 1 ]; then
    exec "$@"
fi

if [ "${1:-}" = --inside ]; then
    shift
    # The password only unlocks the throw-away keyring created just now. With
    # XDG_RUNTIME_DIR set the daemon's control socket sits at its default place.
    printf 'zorva-test\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    # The daemon answers before it has claimed its bus name; a client that came first would
    # have the bus start a second, locked daemon. Wait until the name has its owner.
    tries=0
    until dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            echo "$0: the Secret Service did not start" >&2
            exit 69
        fi
        sleep 0.05
    done
    # The daemon normally leaves when the session bus goes away; ask the bus for
    # its process id so that it is stopped for certain once the command is done.
    daemon_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
        string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}') || daemon_pid=
    ZORVA_TEST_SECRET_SERVICE=1
    export ZORVA_TEST_SECRET_SERVICE
    status=0
    "$@" || status=$?
    if [ -n "$daemon_pid" ]; then
        kill "$daemon_pid" 2>/dev/null || true
    fi
    exit "$status"
fi

for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is not installed" >&2
        exit 69
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorva-secret-service.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 0700 "$scratch/data" "$scratch/runtime" "$scratch/config" "$scratch/cache"

status=0
env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL \
    XDG_DATA_HOME="$scratch/data" \
    XDG_RUNTIME_DIR="$scratch/runtime" \
    XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" \
    dbus-run-session -- "$0" --inside "$@" || status=$?
exit "$status"

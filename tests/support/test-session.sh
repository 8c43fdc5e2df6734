#!/bin/sh
# Runs a command in a throw-away session of its own: a fresh home and XDG folders, a private
# D-Bus session and, when asked for, a display (a throw-away Xvfb server) and a Secret Service
# (gnome-keyring with an unlocked, empty login keyring). Nothing of the user's desktop, keyring
# or data is read or changed.
#
#   test-session.sh [--display[=SCREEN]] [--secret-service] [--] COMMAND [ARGS...]
#       SCREEN is Xvfb's screen, WIDTHxHEIGHTxDEPTH (1280x1024x24 unless given).
#
#   test-session.sh --start-secret-service FOLDER
#       Starts one more Secret Service on the caller's session bus, its files in FOLDER, and
#       prints the daemon's process id once the service answers; the caller stops it.
#
# Inside, ZORVA_TEST_SESSION=1 is set, with ZORVA_TEST_DISPLAY=1 and ZORVA_TEST_SECRET_SERVICE=1
# for the parts it has, so a nested call that asks for nothing more runs the command directly.
set -eu

usage() {
    echo "usage: $0 [--display[=SCREEN]] [--secret-service] [--] COMMAND [ARGS...]" >&2
    echo "       $0 --start-secret-service FOLDER" >&2
    exit 64
}

require() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$0: $tool is not installed" >&2
            exit 69
        fi
    done
}

# Starts gnome-keyring's Secret Service on the session bus, with its keyring under XDG_DATA_HOME,
# and prints the daemon's process id.
start_secret_service() {
    # The password only unlocks the throw-away keyring created just now. With XDG_RUNTIME_DIR
    # set the daemon's control socket sits at its default place.
    printf 'zorva-test\n' | env -u GNOME_KEYRING_CONTROL gnome-keyring-daemon --unlock --components=secrets >/dev/null
    # The daemon answers before it has claimed its bus name; a client that came first would have
    # the bus start a second, locked daemon. Wait until the name has its owner.
    tries=0
    until dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
        tries=$((tries + 1))
        if [ "$tries" -ge 400 ]; then
            echo "$0: the Secret Service did not start" >&2
            return 69
        fi
        sleep 0.05
    done
    # The daemon normally leaves when the session bus goes away; its process id lets the caller
    # stop it for certain.
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
        awk '{print $2}'
}

if [ "${1:-}" = --start-secret-service ]; then
    [ "$#" -eq 2 ] || usage
    require gnome-keyring-daemon dbus-send
    for part in data config cache runtime; do
        mkdir -p -m 0700 "$2/$part"
    done
    XDG_DATA_HOME="$2/data" XDG_CONFIG_HOME="$2/config" XDG_CACHE_HOME="$2/cache" XDG_RUNTIME_DIR="$2/runtime"
    export XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
    start_secret_service
    exit
fi

# The second step, inside the new D-Bus session: the Secret Service when asked for, then the
# command.
if [ "${1:-}" = --inside ]; then
    with_secret_service=$2
    shift 2
    if [ "$with_secret_service" != yes ]; then
        exec "$@"
    fi
    daemon_pid=$(start_secret_service) || exit 69
    ZORVA_TEST_SECRET_SERVICE=1
    export ZORVA_TEST_SECRET_SERVICE
    status=0
    "$@" || status=$?
    if [ -n "$daemon_pid" ]; then
        kill "$daemon_pid" 2>/dev/null || true
    fi
    exit "$status"
fi

screen=
secret_service=no
while [ "$#" -gt 0 ]; do
    case $1 in
        --display) screen=1280x1024x24 ;;
        --display=*) screen=${1#--display=} ;;
        --secret-service) secret_service=yes ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
    shift
done
[ "$#" -gt 0 ] || usage

# A nested call that asks for nothing its session lacks runs the command as it is.
if [ "${ZORVA_TEST_SESSION:-}" = 1 ] && { [ -z "$screen" ] || [ "${ZORVA_TEST_DISPLAY:-}" = 1 ]; } &&
        { [ "$secret_service" = no ] || [ "${ZORVA_TEST_SECRET_SERVICE:-}" = 1 ]; }; then
    exec "$@"
fi

require dbus-run-session
[ -z "$screen" ] || require Xvfb xauth mcookie
[ "$secret_service" = no ] || require gnome-keyring-daemon dbus-send

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorva-session.XXXXXX")
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    # Helper processes of the web engine may still be writing their caches as they go down.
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
start_display() {
    attempt=0
    while [ "$attempt" -lt 50 ]; do
        attempt=$((attempt + 1))
        number=$(( ($$ + attempt * 7919) % 9000 + 100 ))
        rm -f "$scratch/xauthority" "$scratch/ready"
        xauth -q -f "$scratch/xauthority" add ":$number" . "$(mcookie)" 2>/dev/null
        mkfifo "$scratch/ready"
        Xvfb ":$number" -displayfd 3 -auth "$scratch/xauthority" -screen 0 "$screen" -nolisten tcp \
            3>"$scratch/ready" 2>"$scratch/xvfb.log" &
        server=$!
        ready=
        read -r ready <"$scratch/ready" || true
        if [ "$ready" = "$number" ]; then
            DISPLAY=":$number" XAUTHORITY="$scratch/xauthority" GDK_BACKEND=x11 ZORVA_TEST_DISPLAY=1
            export DISPLAY XAUTHORITY GDK_BACKEND ZORVA_TEST_DISPLAY
            return 0
        fi
        wait "$server" 2>/dev/null || true
        server=
    done
    echo "$0: could not start Xvfb" >&2
    cat "$scratch/xvfb.log" >&2 || true
    exit 69
}

unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY GNOME_KEYRING_CONTROL ZORVA_TEST_SECRET_SERVICE
if [ -n "$screen" ]; then
    start_display
else
    unset ZORVA_TEST_DISPLAY
fi
HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" NO_AT_BRIDGE=1 ZORVA_TEST_SESSION=1
export HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR NO_AT_BRIDGE ZORVA_TEST_SESSION

status=0
dbus-run-session -- "$0" --inside "$secret_service" "$@" || status=$?
exit "$status"

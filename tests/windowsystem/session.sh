#!/usr/bin/env bash
# Runs a command on an X server of its own, under a window manager, under none, or as a Wayland
# client of weston running on that X server:
#   session.sh openbox|none|weston <command> [<argument>...]
# The server takes a display number that is free when it starts, so that several sessions can
# run on one machine at once. The command learns the window manager from KORVEL_WINDOW_MANAGER.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
manager="$1"
shift

work="$(mktemp -d)"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to ten seconds for a test command to succeed; on failure shows the log and gives up.
wait_until() {
    local what="$1" log="$2"
    shift 2
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    cat "$log" >&2
    echo "session.sh: $what did not start" >&2
    exit 1
}

wm_announced() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# Xvfb writes the display's number to the descriptor once it accepts clients.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_until Xvfb "$work/xvfb.log" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"

case "$manager" in
openbox)
    openbox --config-file "$here/openbox-rc.xml" 2>"$work/openbox.log" &
    pids+=($!)
    # Ready once it has announced itself on the root window.
    wait_until openbox "$work/openbox.log" wm_announced
    ;;
weston)
    # Weston's X11 backend shows its output in a window of the X server, so pointer input there
    # reaches weston's clients. Its socket lives in a runtime directory of this session's own.
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    weston --backend=x11-backend.so --use-pixman --width=1200 --height=800 --idle-time=0 \
        --socket=wayland-korvel >"$work/weston.log" 2>&1 &
    pids+=($!)
    wait_until weston "$work/weston.log" test -S "$XDG_RUNTIME_DIR/wayland-korvel"
    export WAYLAND_DISPLAY=wayland-korvel QT_QPA_PLATFORM=wayland
    ;;
none) ;;
*)
    echo "session.sh: unknown window manager '$manager'" >&2
    exit 2
    ;;
esac

export KORVEL_WINDOW_MANAGER="$manager"
status=0
"$@" || status=$?
exit "$status"

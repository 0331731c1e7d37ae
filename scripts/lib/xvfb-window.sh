# Running picshow's monitor window on a private X server (Xvfb), for the desktop
# test and the README's screenshot. Sourced by bash scripts that set `work` (a
# fresh directory) and `build` (the build directory); every wait is bounded.

xvfb_pid=""
program_pid=""

fail() {
    echo "desktop: $*" >&2
    exit 1
}

stop_x_session() {
    [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}

# Starts Xvfb on a display number it picks itself (-displayfd) and exports DISPLAY.
# The screen is 2400 × 1600 unless `$1` gives another size (WIDTHxHEIGHT); further
# arguments go to Xvfb.
start_xvfb() {
    rm -f "$work/display"
    local size=${1:-2400x1600}
    shift || true
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp "$@" 3>"$work/display" \
        2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$(cat "$work/display")"
}

# Runs `$@` in the background with the window insisted on, its standard input a
# pipe that stays open and silent, so that only a key in the window ends its wait.
start_in_window() {
    [ -p "$work/keys" ] || mkfifo "$work/keys"
    exec 4<>"$work/keys"
    PC1512_DISPLAY=window timeout 120 "$@" <&4 >"$work/out" 2>"$work/err" &
    program_pid=$!
}

# Sets `window` to the id of the visible window titled `$1`, and WIDTH, HEIGHT,
# X and Y to its geometry.
find_window() {
    window=$(timeout 30 xdotool search --sync --onlyvisible --name "$1" | head -n 1) ||
        fail "no window titled \"$1\" appeared: $(cat "$work/err")"
    window_geometry
}

window_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # Where the window's own area is on the screen, inside a window manager's frame.
    local info
    info=$(xwininfo -id "$window")
    X=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
    Y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
}

grab_screen() {
    xwd -root -silent -out "$work/screen.xwd"
}

# Presses a key in the window, with the pointer over it so that it has the focus.
press_key_in_window() {
    xdotool mousemove --window "$window" 20 20
    xdotool key space
}

# Waits up to 20 s for the program to end and sets `status` to its exit status.
wait_for_exit() {
    for _ in $(seq 200); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after the key"
    status=0
    wait "$program_pid" || status=$?
    program_pid=""
}

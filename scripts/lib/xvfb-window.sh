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

# Grabs the screen until the window is $1 × $2 and shows the picture (the window
# manager's work and the first paint come after the request), for at most 20 s.
check_window_shows_picture() {
    for _ in $(seq 100); do
        window_geometry
        if [ "$WIDTH" != "$1" ] || [ "$HEIGHT" != "$2" ]; then
            echo "the window is $WIDTH x $HEIGHT, not $1 x $2" >"$work/check"
            sleep 0.2
            continue
        fi
        grab_screen
        if "$build/tests/desktop_check" window "$work/screen.xwd" "$X" "$Y" "$WIDTH" "$HEIGHT" \
            >"$work/check" 2>&1; then
            cat "$work/check"
            return 0
        fi
        sleep 0.2
    done
    cat "$work/check"
    fail "the window does not show the picture"
}

# Sets `dialog` to the visible window titled exactly $1 (SDL titles its dialogs in
# UTF-8, which xwininfo reads), waiting up to 20 s.
find_dialog() {
    dialog=""
    for _ in $(seq 200); do
        dialog=$(xwininfo -root -tree | grep -F "\"$1\":" | awk '{ print $1; exit }' || true)
        [ -n "$dialog" ] && return 0
        sleep 0.1
    done
    fail "no dialog titled \"$1\" appeared; picshow wrote: $(cat "$work/err")"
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

#!/usr/bin/env bash
# picshow's monitor window and its failure dialog under Xvfb, as ctest runs them
# where Xvfb and xdotool are installed (status 77, skipped, where they are not):
#
#   short-desktops  a desktop too short or too narrow for 960 × 720 opens the window
#                   at 640 × 480, inside the screen; one that holds it exactly, at
#                   960 × 720
#   keys            keys held with Super or Alt, Ctrl alone and the lock keys do not
#                   end the wait: the window still follows a resize after them, and a
#                   letter in it then ends the program, whether standard input is a
#                   pipe or the terminal it was started from; SIGINT ends it with
#                   status 130
#   dialog          a failing run started from the desktop shows its line in a dialog
#                   named for the program (picshow's, then scrshow's) that Escape
#                   ends with status 1; with PC1512_DISPLAY=terminal no dialog waits;
#                   on a desktop of Wayland alone the dialog is zenity's
set -euo pipefail
cd "$(dirname "$0")/../.."
for tool in Xvfb xdotool xwininfo xwd; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
build=${PICSHOW_BUILD_DIR:-build}
build=$(cd "$build" && pwd)
work=$(mktemp -d)
source scripts/lib/xvfb-window.sh
trap 'stop_x_session; rm -rf "$work"' EXIT
picture="$work/bars.bmp"
# Under the sanitizers, SDL2's libraries' own allocations (it never frees its session
# bus connection) stay out of the leak report.
printf 'leak:libdbus-1.so\nleak:libX11.so\nleak:libSDL2-2.0.so\n' >"$work/sdl-leaks.supp"
export LSAN_OPTIONS="print_suppressions=0:suppressions=$work/sdl-leaks.supp"
"$build/tests/desktop_check" picture "$picture"

# $1 names the case; $2 is what standard output must hold: "Done." and its line end.
check_done() {
    [ "$status" = 0 ] || fail "$1: picshow ended with status $status: $(cat "$work/err")"
    [ "$(od -An -c "$work/out")" = "$(printf "$2" | od -An -c)" ] ||
        fail "$1: picshow printed \"$(cat "$work/out")\", not \"Done.\""
    [ ! -s "$work/err" ] || fail "$1: picshow wrote on standard error: $(cat "$work/err")"
}

short_desktops() {
    local screen want_width want_height
    while read -r screen want_width want_height; do
        start_xvfb "$screen"
        start_in_window "$build/picshow" "$picture"
        find_window "^picshow $picture\$"
        check_window_shows_picture "$want_width" "$want_height"
        [ $((X + WIDTH)) -le "${screen%x*}" ] && [ $((Y + HEIGHT)) -le "${screen#*x}" ] ||
            fail "on a $screen desktop the window lies at $X,$Y and is $WIDTH x $HEIGHT"
        press_key_in_window
        wait_for_exit
        check_done "a $screen desktop" 'Done.\n'
        stop_x_session
        echo "window: on a $screen desktop the window opened at $want_width x $want_height"
    done <<'SIZES'
1280x600 640 480
700x1024 640 480
959x2000 640 480
2000x719 640 480
960x720 960 720
SIZES
}

# Standard input a silent pipe, or the terminal the program was started from (by
# `script`, in the foreground), whose wait also looks at the terminal every 250 ms.
keys() {
    local input
    for input in pipe terminal; do
        start_xvfb
        if [ "$input" = pipe ]; then
            start_in_window "$build/picshow" "$picture"
        else
            start_in_window script -qec "'$build/picshow' '$picture'" /dev/null
        fi
        find_window "^picshow $picture\$"
        check_window_shows_picture 960 720
        xdotool mousemove --window "$window" 20 20
        # The X server hands the window its events in order: the resize comes after the
        # keys, so a repaint at the new size shows the keys were taken and the wait went on.
        xdotool key super+a super+Return super+F1 alt+a alt+F1 ctrl Caps_Lock Caps_Lock \
            Num_Lock Num_Lock
        xdotool windowsize "$window" 800 600 2>/dev/null ||
            fail "$input: the window went away after a key with Super or Alt, Ctrl or a lock key"
        check_window_shows_picture 800 600
        kill -0 "$program_pid" 2>/dev/null ||
            fail "$input: a key with Super or Alt, Ctrl or a lock key ended the wait"
        xdotool key a
        wait_for_exit
        if [ "$input" = pipe ]; then
            check_done "$input: keys with Super or Alt, Ctrl, lock keys, then a letter" 'Done.\n'
        else
            check_done "$input: keys with Super or Alt, Ctrl, lock keys, then a letter" 'Done.\r\n'
        fi
        stop_x_session
        echo "window: standard input a $input: keys with Super or Alt, Ctrl and the lock keys left the wait on, a letter in the window ended it"
    done
    # Ctrl-C's signal at the window's key wait ends the run as it does headless: the
    # signal's status, no "Done.".
    start_xvfb
    start_in_window "$build/picshow" "$picture"
    find_window "^picshow $picture\$"
    kill -INT "$program_pid"
    wait_for_exit
    [ "$status" = 130 ] || fail "SIGINT at the window's key wait ended the run with status $status"
    [ ! -s "$work/out" ] || fail "SIGINT at the window's key wait: picshow printed \"$(cat "$work/out")\""
    stop_x_session
    echo "window: SIGINT at the key wait ended the run with status 130"
}

dialog() {
    printf 'BM, not a bitmap' >"$work/text.bmp"
    local message="$work/text.bmp: not a BMP file"
    start_xvfb
    # As the desktop starts a program: a session of its own without a controlling
    # terminal, standard input at its end, its output in files.
    setsid timeout 120 "$build/picshow" "$work/text.bmp" </dev/null >"$work/out" 2>"$work/err" &
    program_pid=$!
    find_dialog "picshow: $message"
    xdotool mousemove --window "$dialog" 10 10
    xdotool key Escape
    wait_for_exit
    [ "$status" = 1 ] || fail "the dialog's run ended with status $status"
    [ "$(cat "$work/err")" = "$message" ] || fail "the dialog's run wrote \"$(cat "$work/err")\""
    [ ! -s "$work/out" ] || fail "the dialog's run wrote \"$(cat "$work/out")\" on standard output"
    echo "window: the failure showed in a dialog that Escape ended with status 1"
    status=0
    PC1512_DISPLAY=terminal setsid -w timeout 60 "$build/picshow" "$work/text.bmp" </dev/null \
        >"$work/out" 2>"$work/err" || status=$?
    [ "$status" = 1 ] || fail "with PC1512_DISPLAY=terminal the run ended with status $status"
    [ "$(cat "$work/err")" = "$message" ] ||
        fail "with PC1512_DISPLAY=terminal the run wrote \"$(cat "$work/err")\""
    echo "window: with PC1512_DISPLAY=terminal no dialog waited"

    # A desktop of Wayland alone: SDL2 has zenity show the dialog there. A stand-in on
    # PATH keeps the words it is given and answers at once, as its OK button would.
    mkdir -p "$work/bin"
    cat >"$work/bin/zenity" <<ZENITY
#!/bin/sh
printf '%s\\n' "\$@" >"$work/zenity-words"
ZENITY
    chmod +x "$work/bin/zenity"
    status=0
    XDG_RUNTIME_DIR="$work" PATH="$work/bin:$PATH" setsid -w env -u DISPLAY WAYLAND_DISPLAY=wayland-9 \
        timeout 60 "$build/picshow" "$work/text.bmp" </dev/null >"$work/out" 2>"$work/err" ||
        status=$?
    [ "$status" = 1 ] || fail "on Wayland alone the run ended with status $status"
    [ "$(cat "$work/err")" = "$message" ] || fail "on Wayland alone the run wrote \"$(cat "$work/err")\""
    grep -qxF -- "picshow: $message" "$work/zenity-words" 2>/dev/null ||
        fail "on Wayland alone no dialog was titled with the line"
    echo "window: on a desktop of Wayland alone the failure showed in zenity's dialog"

    # scrshow's dialog is its own, named for it.
    message="$work/none.4pl: No such file or directory"
    setsid timeout 120 "$build/scrshow" "$work/none.4pl" </dev/null >"$work/out" 2>"$work/err" &
    program_pid=$!
    find_dialog "scrshow: $message"
    xdotool mousemove --window "$dialog" 10 10
    xdotool key Escape
    wait_for_exit
    [ "$status" = 1 ] || fail "scrshow's dialog run ended with status $status"
    [ "$(cat "$work/err")" = "$message" ] || fail "scrshow's dialog run wrote \"$(cat "$work/err")\""
    echo "window: scrshow's failure showed in a dialog named scrshow"
}

case ${1:-} in
    short-desktops) short_desktops ;;
    keys) keys ;;
    dialog) dialog ;;
    *) fail "usage: $0 short-desktops|keys|dialog" ;;
esac

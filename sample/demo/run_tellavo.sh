#!/usr/bin/env bash
# Runs the program on a demo installation laid out by tellavo-make-demo.
#
#   run_tellavo.sh [--headless] TELLAVO INSTALLATION
#
# The program runs in INSTALLATION as its current directory, with the
# environment of INSTALLATION/env.sh. With a display (and no --headless) the
# user answers the messages. Otherwise it runs on its own X server (Xvfb, with
# openbox as window manager): each message is saved as a screenshot in
# INSTALLATION/screenshots, its text is printed as tesseract reads it from the
# screenshot (an OCR reading: the screenshot is the record), and Enter answers it.
#
# A program that shows no message and uses no CPU time for TELLAVO_IDLE_CLOSE
# seconds (default 10) has its window closed, as a user would.
#
# Exit status: the program's, 124 when it did not end in time
# (TELLAVO_RUN_TIMEOUT seconds, default 180), 125 when the X server or the
# window manager did not start.
set -uo pipefail

headless=0
if [ "${1:-}" = "--headless" ]; then
    headless=1
    shift
fi
if [ $# -ne 2 ]; then
    echo "usage: $0 [--headless] TELLAVO INSTALLATION" >&2
    exit 2
fi
exe=$(readlink -f -- "$1")
inst=$(readlink -f -- "$2")
limit=${TELLAVO_RUN_TIMEOUT:-180}

# shellcheck source=/dev/null
source "$inst/env.sh"
cd "$inst" || exit 2

if [ $headless -eq 0 ] && [ -n "${DISPLAY:-}" ]; then
    "$exe"
    exit $?
fi

for tool in Xvfb openbox xdotool xprop import convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run_tellavo: $tool is missing (scripts/packages.sh lists it)" >&2
        exit 125
    fi
done

shots="$inst/screenshots"
mkdir -p "$shots"
work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
app_pid=""
cleanup() {
    for p in "$app_pid" "$wm_pid" "$xvfb_pid"; do
        if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then
            kill "$p" 2>/dev/null
            wait "$p" 2>/dev/null
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
    2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "run_tellavo: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
    exit 125
fi
export DISPLAY=":$(tr -d '\n' <"$work/display")"
unset WAYLAND_DISPLAY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "run_tellavo: openbox did not start: $(cat "$work/openbox.log")" >&2
    exit 125
fi

mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$exe" >"$work/tellavo.out" 2>&1 &
app_pid=$!
echo "Running $exe in $inst on display $DISPLAY"

# The text of a message box, read from its picture: the icon at the left and
# the row of buttons at the bottom cut away, enlarged, and given to tesseract.
box_text() {
    local w=$1
    if ! command -v tesseract >/dev/null 2>&1; then
        echo "(no tesseract: see the screenshot)"
        return
    fi
    import -window "$w" "$work/box.png" 2>/dev/null || return
    convert "$work/box.png" -gravity South -chop 0x45 -gravity West -chop 55x0 \
        -resize 300% -colorspace Gray "$work/ocr.png" 2>/dev/null || return
    tesseract "$work/ocr.png" - 2>/dev/null | tr '\n' ' ' | sed 's/  */ /g; s/^ //; s/ $//'
}

# CPU time the program has used so far, in clock ticks.
cpu_ticks() {
    awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}

is_dialog() {
    xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG'
}

count=0
status=""
start=$SECONDS
idle_since=$SECONDS
last_ticks=0
idle_limit=${TELLAVO_IDLE_CLOSE:-10}
while kill -0 "$app_pid" 2>/dev/null; do
    if [ $((SECONDS - start)) -ge "$limit" ]; then
        echo "run_tellavo: the program did not end within $limit seconds" >&2
        import -window root "$shots/timeout.png" 2>/dev/null
        kill "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
        app_pid=""
        exit 124
    fi
    box=""
    for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        if is_dialog "$w"; then
            box=$w
            break
        fi
    done
    if [ -z "$box" ]; then
        # A program that shows no message and uses no CPU time is waiting
        # with only its main window open (as after a failure that no step
        # handles): keep a screenshot and close the window.
        ticks=$(cpu_ticks "$app_pid")
        if [ "$ticks" != "$last_ticks" ]; then
            last_ticks=$ticks
            idle_since=$SECONDS
        elif [ $((SECONDS - idle_since)) -ge "$idle_limit" ]; then
            import -window root "$shots/left-open.png" 2>/dev/null
            echo "The program stays open with no message and does nothing; closing its window."
            echo "  screenshot: $shots/left-open.png"
            for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
                xdotool windowactivate --sync "$w" >/dev/null 2>&1
                xdotool key --clearmodifiers alt+F4 >/dev/null 2>&1
            done
            idle_since=$SECONDS
        fi
        sleep 0.2
        continue
    fi
    idle_since=$SECONDS
    sleep 0.5  # let it paint
    count=$((count + 1))
    shot=$(printf '%s/message-%02d.png' "$shots" "$count")
    import -window root "$shot" 2>/dev/null
    title=$(xdotool getwindowname "$box" 2>/dev/null)
    text=$(box_text "$box")
    echo "Message $count [$title], as read from its screenshot: $text"
    echo "  screenshot: $shot"
    # Answer with Enter; press again if the box is still there.
    for _ in 1 2 3 4 5; do
        xdotool windowactivate --sync "$box" >/dev/null 2>&1
        xdotool key --clearmodifiers Return >/dev/null 2>&1
        for _ in $(seq 20); do
            xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -qx "$box" || break 2
            sleep 0.1
        done
    done
done
wait "$app_pid"
status=$?
app_pid=""
if [ -s "$work/tellavo.out" ]; then
    echo "The program wrote:"
    sed 's/^/  /' "$work/tellavo.out"
fi
echo "The program ended with status $status after $count messages."
exit "$status"

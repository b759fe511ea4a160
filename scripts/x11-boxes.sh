# Shell functions for driving the program's message boxes on an X server
# (source this file; run under scripts/xvfb-session). Needs xdotool and
# imagemagick's import.
#
#   x11_wait_window PID TITLE [TENTHS]   prints the id of PID's visible window
#                                        titled exactly TITLE (waits up to
#                                        TENTHS/10 s, default 15 s)
#   x11_wait_box PID [TENTHS]            the same for any of PID's visible
#                                        windows not titled "Tellavo 4.1" and
#                                        not listed in X11_SEEN (ids)
#   x11_shoot FILE                       screenshot of the whole screen
#   x11_press ID KEYS...                 activates window ID, presses KEYS
#   x11_answer_boxes PID DIR KEY         until PID ends: every new box is
#                                        shot to DIR/box-N.png (path printed
#                                        with its title) and answered with KEY
#   x11_wait_exit PID [TENTHS]           waits for PID (a child of this shell;
#                                        do not call it in $(...)) to end and
#                                        sets X11_EXIT_STATUS; returns 1 if it
#                                        did not end (default 10 s)

X11_MAIN_TITLE="Tellavo 4.1"
X11_SEEN=""
X11_EXIT_STATUS=""

x11_wait_window() {
  local pid="$1" title="$2" tenths="${3:-150}" id=""
  for _ in $(seq 1 "$tenths"); do
    id="$(xdotool search --all --onlyvisible --pid "$pid" --name "^${title}\$" 2>/dev/null | head -n1)"
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

x11_wait_box() {
  local pid="$1" tenths="${2:-150}" id name
  for _ in $(seq 1 "$tenths"); do
    for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      case " $X11_SEEN " in *" $id "*) continue ;; esac
      name="$(xdotool getwindowname "$id" 2>/dev/null)" || continue
      [ "$name" = "$X11_MAIN_TITLE" ] && continue
      echo "$id"
      return 0
    done
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

x11_shoot() {
  sleep 0.5  # let the window paint
  import -window root "$1"
}

x11_press() {
  local id="$1"
  shift
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers "$@"
}

x11_answer_boxes() {
  local pid="$1" dir="$2" key="$3" n=0 id
  mkdir -p "$dir"
  while kill -0 "$pid" 2>/dev/null; do
    id="$(x11_wait_box "$pid" 36000)" || break
    n=$((n + 1))
    X11_SEEN="$X11_SEEN $id"
    x11_shoot "$dir/box-$n.png"
    echo "box $n \"$(xdotool getwindowname "$id" 2>/dev/null)\": $dir/box-$n.png"
    x11_press "$id" "$key"
  done
}

x11_wait_exit() {
  local pid="$1" tenths="${2:-100}"
  for _ in $(seq 1 "$tenths"); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      X11_EXIT_STATUS=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}

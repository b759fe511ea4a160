#!/usr/bin/env bash
# End-to-end runs of the real tellavo executable on an X server with a window
# manager (run it under scripts/xvfb-session). Each case starts the program in
# a fresh working directory with a harmless installation (a data source that
# no odbc.ini defines), answers its boxes with real key presses, keeps a
# screenshot of every box it answers, and checks the exit status (0) and that
# no query.log appeared.
#
#   end_to_end.sh TELLAVO ARTIFACT_DIR [CASE...]
# Cases: esc, no, close, yes-unreachable-sis (default: all).
set -uo pipefail

here="$(dirname "$(realpath "$0")")"
source "$here/../../scripts/x11-boxes.sh"

program="$(realpath "$1")"
artifacts="$(realpath -m "$2")"
shift 2
cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(esc no close yes-unreachable-sis)

if [ -z "${DISPLAY:-}" ]; then
  echo "end_to_end: no DISPLAY; run under scripts/xvfb-session" >&2
  exit 2
fi
for tool in xdotool import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "end_to_end: $tool missing" >&2; exit 2; }
done
mkdir -p "$artifacts"
export QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORMTHEME
# Under the address sanitizer: leaks of the X11 plugin's system libraries are not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp"

failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); case_failed=1; }

# Screenshot, then the keys for the box.
answer() {
  local id="$1" name="$2"
  shift 2
  x11_shoot "$artifacts/$name.png"
  echo "screenshot: $artifacts/$name.png"
  x11_press "$id" "$@"
}

for case in "${cases[@]}"; do
  case_failed=0
  run="$(mktemp -d "${TMPDIR:-/tmp}/tellavo-e2e.XXXXXX")"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n' >"$run/velmora.reg"
  cat >"$run/tellavo.conf" <<CONF
[sis]
StudentConnectionString=Provider=MSDASQL.1;Password=wxyz;Persist Security Info=True;User ID=schadm;Data Source=NoSuchTellavoSis
[registry]
File=$run/velmora.reg
CONF
  : >"$run/odbc.ini"
  : >"$run/odbcinst.ini"
  mkdir "$run/cwd"
  (cd "$run/cwd" && exec env TELLAVO_CONF="$run/tellavo.conf" ODBCSYSINI="$run" \
     ODBCINI="$run/odbc.ini" "$program" ignored --arguments) >"$run/out.log" 2>&1 &
  pid=$!

  if notice="$(x11_wait_window "$pid" Information)"; then
    case "$case" in
      esc) answer "$notice" notice-esc Escape ;;
      no) answer "$notice" notice-no n ;;
      close) answer "$notice" notice-close alt+F4 ;;  # the window manager's close
      yes-unreachable-sis)
        answer "$notice" notice-yes Return
        if error="$(x11_wait_window "$pid" Error)"; then
          answer "$error" unreachable-sis-error Return
        else
          fail "no error box after Yes with an unreachable student database"
        fi
        ;;
    esac
  else
    fail "the start-up notice did not appear"
  fi

  if x11_wait_exit "$pid"; then
    if [ "$X11_EXIT_STATUS" -ne 0 ]; then
      fail "exit status $X11_EXIT_STATUS"
      cat "$run/out.log"
    fi
  else
    fail "the program did not end"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  if [ -e "$run/cwd/query.log" ]; then
    fail "query.log appeared"
  fi
  [ "$case_failed" -eq 0 ] && echo "ok [$case]"
  rm -rf "$run"
done

exit $((failures > 0))

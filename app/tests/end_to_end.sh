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

failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); case_failed=1; }

# Waits for a visible window with exactly this title; prints its id.
wait_window() {
  local title="$1" id=""
  for _ in $(seq 1 150); do
    id="$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1)"
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Screenshot of the whole screen, then the keys for the box.
answer() {
  local id="$1" name="$2"
  shift 2
  sleep 0.5  # let the box paint
  import -window root "$artifacts/$name.png"
  echo "screenshot: $artifacts/$name.png"
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers "$@"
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

  if notice="$(wait_window Information)"; then
    case "$case" in
      esc) answer "$notice" notice-esc Escape ;;
      no) answer "$notice" notice-no n ;;
      close) answer "$notice" notice-close alt+F4 ;;  # the window manager's close
      yes-unreachable-sis)
        answer "$notice" notice-yes Return
        if error="$(wait_window Error)"; then
          answer "$error" unreachable-sis-error Return
        else
          fail "no error box after Yes with an unreachable student database"
        fi
        ;;
    esac
  else
    fail "the start-up notice did not appear"
  fi

  status=""
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
    sleep 0.1
  done
  if [ -z "$status" ]; then
    fail "the program did not end"
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  elif [ "$status" -ne 0 ]; then
    fail "exit status $status"
    cat "$run/out.log"
  fi
  if [ -e "$run/cwd/query.log" ]; then
    fail "query.log appeared"
  fi
  [ "$case_failed" -eq 0 ] && echo "ok [$case]"
  rm -rf "$run"
done

exit $((failures > 0))

#!/usr/bin/env bash
# End-to-end runs of the real tellavo executable on an X server with a window
# manager (run it under scripts/xvfb-session). Each case starts the program in
# a fresh working directory with a harmless installation (a data source that
# no odbc.ini defines), answers its boxes with real key presses, keeps a
# screenshot of every box it answers, and checks the exit status (0) and that
# no query.log appeared.
#
#   end_to_end.sh TELLAVO ARTIFACT_DIR [CASE...]
# Cases: esc, no, close, yes-unreachable-sis, missing-conf, unhandled-failure
# (default: all).
# unhandled-failure needs the demo installation tool named by TELLAVO_MAKE_DEMO
# (a sample SIS that answers, and a registry file that cannot be read); it is
# skipped without it.
set -uo pipefail

here="$(dirname "$(realpath "$0")")"
source "$here/../../scripts/x11-boxes.sh"

program="$(realpath "$1")"
artifacts="$(realpath -m "$2")"
shift 2
cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(esc no close yes-unreachable-sis missing-conf unhandled-failure)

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
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/../../testing/lsan.supp"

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
  chmod 644 "$run/tellavo.conf"  # every user may read it: reported at start
  mkdir "$run/cwd"
  conf="$run/tellavo.conf"
  odbcsysini="$run"
  odbcini="$run/odbc.ini"
  if [ "$case" = missing-conf ]; then
    conf="$run/no-such-tellavo.conf"
  fi
  if [ "$case" = unhandled-failure ]; then
    if [ -z "${TELLAVO_MAKE_DEMO:-}" ] || [ ! -x "$TELLAVO_MAKE_DEMO" ]; then
      echo "skip [$case]: no demo installation tool (TELLAVO_MAKE_DEMO)"
      rm -rf "$run"
      continue
    fi
    "$TELLAVO_MAKE_DEMO" "$run/demo" >"$run/demo.log" 2>&1 || { fail "demo installation: $(cat "$run/demo.log")"; continue; }
    # The settings cannot be read: a failure that nothing in the run catches.
    printf 'this is not a registry file\n' >"$run/demo/registry.reg"
    conf="$run/demo/tellavo.conf"
    odbcsysini="$run/demo/odbc"
    odbcini="$run/demo/odbc/odbc.ini"
  fi
  # Arguments are ignored: were Qt's -platform option obeyed, no window would
  # reach this X server.
  (cd "$run/cwd" && exec env TELLAVO_CONF="$conf" ODBCSYSINI="$odbcsysini" \
     ODBCINI="$odbcini" "$program" -platform offscreen --ignored) >"$run/out.log" 2>&1 &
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
      missing-conf)
        # The notice first, as always; then the box naming the missing file.
        answer "$notice" notice-yes-missing-conf Return
        if error="$(x11_wait_window "$pid" Error)"; then
          answer "$error" missing-conf-error Return
        else
          fail "no error box after Yes with a missing installation file"
        fi
        ;;
      unhandled-failure)
        answer "$notice" notice-yes-demo Return
        # The report is captioned with the program's title.
        if report="$(x11_wait_window "$pid" tellavo)"; then
          answer "$report" unhandled-failure-report Return
          sleep 1
          if ! kill -0 "$pid" 2>/dev/null; then
            fail "the program ended after the report of an unhandled failure"
          elif main="$(x11_wait_window "$pid" "Tellavo 4.1" 20)"; then
            answer "$main" unhandled-failure-window-left-open alt+F4  # the user closes it
          else
            fail "the main window is not shown after the report"
          fi
        else
          fail "no report of the unhandled failure"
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
  # Standard error: the installation file every user may read, once, and the
  # cause behind the fixed error box; never the password.
  if [ "$case" = yes-unreachable-sis ]; then
    [ "$(grep -c '^tellavo: the installation file .* may be read by every user.*chmod 640 ' "$run/out.log")" -eq 1 ] ||
      fail "no single report of the installation file every user may read: $(cat "$run/out.log")"
    grep -q '^tellavo: the student database could not be reached: .*IM002' "$run/out.log" ||
      fail "the cause of the unreachable student database is not on standard error: $(cat "$run/out.log")"
    if grep -q wxyz "$run/out.log"; then fail "the password reached standard error"; fi
    # The same cause in the causes file beside where query.log would be,
    # with the time and the run's id.
    grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} run [0-9a-f]{8}: the student database could not be reached: .*IM002' \
      "$run/cwd/tellavo-causes.log" ||
      fail "the cause is not in tellavo-causes.log: $(cat "$run/cwd/tellavo-causes.log" 2>&1)"
    if grep -q wxyz "$run/cwd/tellavo-causes.log"; then fail "the password reached the causes file"; fi
  fi
  if [ "$case" = unhandled-failure ]; then
    grep -q '^tellavo: the run stopped on a failure it does not handle: ' "$run/out.log" ||
      fail "the unhandled failure is not on standard error: $(cat "$run/out.log")"
    grep -Eq ' run [0-9a-f]{8}: the run stopped on a failure it does not handle: ' "$run/cwd/tellavo-causes.log" ||
      fail "the unhandled failure is not in tellavo-causes.log: $(cat "$run/cwd/tellavo-causes.log" 2>&1)"
  fi
  if [ "$case" = missing-conf ]; then
    grep -q "^tellavo: The installation file $conf does not exist" "$run/out.log" ||
      fail "the missing installation file is not said on standard error: $(cat "$run/out.log")"
  fi
  [ "$case_failed" -eq 0 ] && echo "ok [$case]"
  rm -rf "$run"
done

exit $((failures > 0))

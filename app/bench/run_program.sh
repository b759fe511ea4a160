#!/usr/bin/env bash
# One run of the program as a user starts it, on the X server of DISPLAY: the
# start-up notice and every box answered with Enter, as a user would. Prints
# one line:
#   pass_ms=N boxes=N peak_kib=N syncs=N
# pass_ms: from the notice answered to the last box shown (the summary); boxes:
# the boxes after the notice; peak_kib: the program's peak resident memory when
# that box showed; syncs: fsync and fdatasync calls of the whole run (counted
# by strace, -1 without it).
#
#   run_program.sh TELLAVO WORKDIR
# The installation comes from the environment (TELLAVO_CONF, ODBCSYSINI, ODBCINI).
# With TELLAVO_COUNT_CALLS set, every system call is counted instead (much
# slower: the times then say nothing), and strace's table of them is printed
# on standard error before the line. With TELLAVO_HEAPTRACK=FILE, heaptrack
# records the run's allocations from the notice on into FILE.PID, one file a
# run, the program's process id telling the runs apart (no syncs counted).
set -uo pipefail

here="$(dirname "$(realpath "$0")")"
source "$here/../../scripts/x11-boxes.sh"

program="$(realpath "$1")"
cd "$2" || exit 2
trace="$(mktemp)"
trap 'rm -f "$trace"' EXIT

if [ -z "${TELLAVO_HEAPTRACK:-}" ] && command -v strace >/dev/null 2>&1; then
  if [ -n "${TELLAVO_COUNT_CALLS:-}" ]; then
    strace -f -qq -c -o "$trace" "$program" &
  else
    strace -f -qq --seccomp-bpf -e trace=fsync,fdatasync -o "$trace" "$program" &
  fi
  runner=$!
  # The program is the child of strace that runs it (strace forks others
  # before it, for a moment).
  pid=""
  for _ in $(seq 400); do
    for child in $(cat /proc/$runner/task/*/children 2>/dev/null); do
      if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "$(basename "$program" | cut -c1-15)" ]; then
        pid=$child
      fi
    done
    [ -n "$pid" ] && break
    sleep 0.05
  done
else
  "$program" &
  runner=$!
  pid=$runner
fi
[ -n "$pid" ] || { echo "run_program: the program did not start" >&2; exit 2; }

notice="$(x11_wait_box "$pid" 600)" || { echo "run_program: no notice" >&2; kill "$runner"; exit 2; }
X11_SEEN="$notice"
if [ -n "${TELLAVO_HEAPTRACK:-}" ]; then
  # Where the pass's memory goes: heaptrack attached before the notice is
  # answered records every allocation of the run from then on.
  heaptrack -o "$TELLAVO_HEAPTRACK.$pid" -p "$pid" >&2 &
  sleep 5
fi
x11_press "$notice" Return
start=$(date +%s%N)
boxes=0
shown=$start
peak=0
while kill -0 "$pid" 2>/dev/null; do
  id="$(x11_wait_box "$pid" 72000)" || break
  shown=$(date +%s%N)
  boxes=$((boxes + 1))
  X11_SEEN="$X11_SEEN $id"
  peak="$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)"
  x11_press "$id" Return
done
wait "$runner"
syncs=-1
if [ -n "${TELLAVO_COUNT_CALLS:-}" ]; then
  cat "$trace" >&2
  syncs="$(awk '$NF == "fsync" || $NF == "fdatasync" {n += $4} END {print n + 0}' "$trace")"
elif [ -z "${TELLAVO_HEAPTRACK:-}" ] && command -v strace >/dev/null 2>&1; then
  syncs="$(grep -cE '^[0-9]+ +(fsync|fdatasync)\(' "$trace")"
fi
echo "pass_ms=$(((shown - start) / 1000000)) boxes=$boxes peak_kib=${peak:-0} syncs=$syncs"

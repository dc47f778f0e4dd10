#!/usr/bin/env bash
# Checks scripts/wine-run.sh itself, with programs that are not Windows programs (no wine runs):
#
# - A program that ends at once (echo), RUNS times (200 unless given). Such a program races with
#   the watchdog that wine-run.sh starts beside it, and a lost race once cost the program's
#   output. Each run must give the program's output and status, nothing on standard error, no
#   retry, and no scratch folder left behind. The runs share one core with a busy loop where
#   taskset can pin them, which makes the race come up within a few runs; elsewhere they run
#   unpinned, and the check is weaker.
# - A program that prints GoogleTest's closing summary and never ends: it must be killed after
#   its grace (1 s here), started once more, killed again, its retry logged, and wine-run.sh must
#   end with status 254.
#
#   check_wine_run.sh [RUNS]
#
# Everything goes into a temporary folder: its own wine prefix path (nothing is made in it but
# the scratch folders) and retry log.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
tmp=$(mktemp -d)
busy=
finish() {
  stop_busy_core
  rm -rf "$tmp"
}
trap finish EXIT
export WINEPREFIX=$tmp/wine
export WINE_RETRY_LOG=$tmp/retries.log
failures=0

fail() {
  echo "check_wine_run: $*" >&2
  failures=$((failures + 1))
}

# Starts a busy loop on the first core this script may run on, and sets the array `pin` to the
# command that pins a program beside it (empty, and no loop, where taskset is missing or cannot
# pin). The loop is stopped with SIGKILL, so that no trap of this script can run in it.
start_busy_core() {
  pin=()
  local core
  core=$(taskset -cp $$ 2>/dev/null | sed -n 's/.*: *\([0-9]*\).*/\1/p') || true
  if [ -z "$core" ] || ! taskset -c "$core" true 2>/dev/null; then
    echo "check_wine_run: taskset cannot pin here; the runs are not pinned beside a busy loop" >&2
    return
  fi
  pin=(taskset -c "$core")
  "${pin[@]}" bash -c 'while :; do :; done' &
  busy=$!
}

stop_busy_core() {
  if [ -n "$busy" ]; then
    kill -9 "$busy" 2>/dev/null || true
    { wait "$busy"; } 2>/dev/null || true  # no word from bash on the loop killed
    busy=
  fi
}

# RUNS runs of echo, each of which must print its own argument and nothing else.
check_quick_program() {
  local echo_path i status out shown=0 lost=0
  echo_path=$(type -P echo)
  for ((i = 1; i <= runs; i++)); do
    status=0
    out=$(WINE=$echo_path "${pin[@]}" bash scripts/wine-run.sh "run $i" 2>"$tmp/err") || status=$?
    if [ "$status" -ne 0 ] || [ "$out" != "run $i" ] || [ -s "$tmp/err" ]; then
      lost=$((lost + 1))
      if [ "$shown" -lt 3 ]; then
        shown=$((shown + 1))
        echo "run $i: status $status, output \"$out\", standard error:" \
          "$(head -c 300 "$tmp/err" | tr '\n' ' ')" >&2
      fi
    fi
  done
  [ "$lost" -eq 0 ] || fail "$lost of $runs runs of a program that ends at once went wrong"
  if [ -e "$WINE_RETRY_LOG" ]; then
    fail "a program that ended at once was started again: $(head -n 3 "$WINE_RETRY_LOG")"
  fi
  local left
  left=$(find "$WINEPREFIX-tmp" -mindepth 1 -maxdepth 1 -name 'tmp.*' | wc -l)
  [ "$left" -eq 0 ] || fail "$left scratch folders left behind"
}

# A program that prints its closing summary and never ends.
check_hung_program() {
  local hangs=$tmp/hangs status=0 out
  printf '%s\n' '#!/bin/sh' \
    "echo '[==========] 1 test from 1 test suite ran. (0 ms total)'" 'exec sleep 60' >"$hangs"
  chmod +x "$hangs"
  rm -f "$WINE_RETRY_LOG"
  out=$(WINE=$hangs WINE_EXIT_GRACE=1 bash scripts/wine-run.sh 2>"$tmp/err") || status=$?
  [ "$status" -eq 254 ] || fail "a program that did not end after its summary: status $status, not 254"
  case "$out" in
    "[==========] 1 test from 1 test suite ran."*) ;;
    *) fail "a program that did not end after its summary: its output lost (\"$out\")" ;;
  esac
  if [ ! -e "$WINE_RETRY_LOG" ] || [ "$(wc -l <"$WINE_RETRY_LOG")" -ne 1 ] ||
     ! grep -q 'did not end the program after its summary' "$WINE_RETRY_LOG"; then
    fail "a program that did not end after its summary was not retried once and logged"
  fi
}

start_busy_core
check_quick_program
stop_busy_core
check_hung_program
if [ "$failures" -ne 0 ]; then exit 1; fi
where="unpinned"
[ ${#pin[@]} -eq 0 ] || where="on one core beside a busy loop"
echo "wine-run.sh: $runs runs of a program that ends at once ($where) kept their output;" \
  "a program that did not end after its summary was stopped and retried once"

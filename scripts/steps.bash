# The steps of a test command and its summary, sourced (not run) by scripts/test.sh and
# scripts/test-windows.sh. A step begins with `step`, and records its outcome with `record` or
# `run_tests`; at the end `print_summary` prints one line a step with its seconds, and the
# verdict. `status` is non-zero once any step has failed: the command exits with it. `run_tests`
# runs CTest with the caller's `jobs`.

summary=()
status=0
step_started=$SECONDS

# step TITLE: the heading of a step, from which what it records is timed.
step() {
  echo "== $1"
  step_started=$SECONDS
}

# record LINE OUTCOME: a line of the summary, with the seconds since its step began; an OUTCOME
# other than "ok" fails the test command.
record() {
  summary+=("$1 ($((SECONDS - step_started)) s)")
  [ "$2" = ok ] || status=1
}

# run_tests NAME BUILD [CTEST OPTIONS...]: runs the tests of BUILD and records how many passed,
# failed and were skipped.
run_tests() {
  local name=$1 build=$2; shift 2
  local log="$build/test-summary.log" outcome=ok
  ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@" 2>&1 | tee "$log" || outcome=failed
  local total failed skipped
  total=$(sed -n 's/^[0-9]*% tests passed, [0-9]* tests\{0,1\} failed out of \([0-9]*\)$/\1/p' "$log")
  failed=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of [0-9]*$/\1/p' "$log")
  skipped=$(grep -c ' (Skipped)$' "$log" || true)
  if [ -z "$total" ]; then
    record "$name: no test ran" failed
    return
  fi
  record "$name: $((total - failed - skipped)) passed, $failed failed, $skipped skipped, of $total" \
    "$outcome"
}

# The summary and the verdict, with the seconds since the command began.
print_summary() {
  local verdict=FAILED
  [ "$status" -ne 0 ] || verdict="all passed"
  echo
  echo "== summary"
  printf '%s\n' "${summary[@]}"
  echo "$verdict, in $SECONDS s"
}

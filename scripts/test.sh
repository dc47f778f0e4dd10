#!/usr/bin/env bash
# The whole test suite: set up, build with warnings as errors, run every test through CTest, check
# the installed package, compile the library's sources under -pedantic-errors with g++ and
# clang++, run the same tests again under AddressSanitizer and UndefinedBehaviorSanitizer, run
# the thread tests under clang's ThreadSanitizer, and run every fuzz target briefly: a fixed
# number of inputs from a fixed seed, so that one tree always gives the same answer (both first
# builds also replay, as tests, every input a fuzz target once failed on). A step that fails does
# not stop the ones after it; the summary at the end gives the outcome of each, and the exit
# status is non-zero when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh

# step, record, run_tests and print_summary
source scripts/steps.bash

# configure_and_build NAME BUILD [CMAKE OPTIONS...] [-- TARGETS...]: configures BUILD from the
# tree and builds it (or only the TARGETS); a failure is recorded under NAME.
configure_and_build() {
  local name=$1 build=$2; shift 2
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=(--target "$@")
  if cmake -S . -B "$build" -G Ninja "${options[@]}" && cmake --build "$build" -j "$jobs" "${targets[@]}"; then
    return 0
  fi
  record "$name: the build failed" failed
  return 1
}

step "release build"
if configure_and_build "release build" build -DCMAKE_BUILD_TYPE=Release -DVARNOK_WERROR=ON; then
  run_tests "release build" build

  step "installed package"
  if bash scripts/check_install.sh build; then
    record "installed package: a CMake host and a pkg-config host built and ran" ok
  else
    record "installed package: failed" failed
  fi
fi

# The library's own sources (not the tests) in standard C++17 without a warning, with g++ and
# clang++: only the library is built. GCC's __extension__ keeps -pedantic quiet about what
# follows it; defined away, an extension marked with it is refused too.
for compiler in gcc:g++ clang:clang++; do
  name=${compiler%%:*} cxx=${compiler#*:}
  step "pedantic compile of the library with $cxx"
  if ! command -v "$cxx" >/dev/null 2>&1; then
    record "pedantic compile with $cxx: skipped, no $cxx" failed
    continue
  fi
  if configure_and_build "pedantic compile with $cxx" "build-pedantic-$name" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
      "-DCMAKE_CXX_FLAGS=-pedantic-errors -D__extension__=" -DVARNOK_WERROR=ON \
      -DVARNOK_BUILD_TESTS=OFF -DVARNOK_BUILD_BENCH=OFF -- varnok_api; then
    record "pedantic compile with $cxx: the library's sources compiled without a warning" ok
  fi
done

# The shared SuiteSparse libraries here (the build without the private copy), whose blocks come
# from the C library's allocator with AddressSanitizer's red zones around them.
step "sanitizer build"
if configure_and_build "AddressSanitizer build" build-asan -DCMAKE_BUILD_TYPE=Debug \
    -DVARNOK_WERROR=ON -DVARNOK_SANITIZE=ON -DVARNOK_BUILD_BENCH=OFF -DVARNOK_PRIVATE_KLU=OFF; then
  run_tests "AddressSanitizer build" build-asan
fi

# The tests of handles on several threads, of threads that end after using the library and of
# the library unloaded under a living thread, with the library's own copy of KLU and the memory
# each thread keeps. A report of ThreadSanitizer, or a crash, fails them.
thread_tests='^(Threads|FactorMemory|Unload)\.|^RepeatedRuns\.EightThreads'
step "thread sanitizer build"
if command -v clang++ >/dev/null 2>&1; then
  if CC=clang CXX=clang++ configure_and_build "ThreadSanitizer build" build-tsan \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_WERROR=ON -DVARNOK_TSAN=ON \
      -DVARNOK_BUILD_BENCH=OFF -- test_api test_powerflow test_unload; then
    TSAN_OPTIONS=halt_on_error=1 run_tests "ThreadSanitizer build, thread tests" build-tsan \
      -R "$thread_tests"
  fi
else
  record "ThreadSanitizer build: skipped, no clang++" failed
fi

if [ -f tests/fuzz/CMakeLists.txt ] && command -v clang++ >/dev/null 2>&1; then
  step "fuzzing"
  if bash scripts/fuzz.sh --fixed; then
    record "fuzz runs: every target replayed its regressions and ran its fixed inputs" ok
  else
    record "fuzz runs: failed (the input is in build-fuzz/artifacts/)" failed
  fi
fi

print_summary
exit "$status"

#!/usr/bin/env bash
# Builds Quillbeam with its tests and runs every test: unit tests, real-window tests of the
# toolkit layer and end-to-end tests of the shell under Xvfb. Then the unit tests once more
# under AddressSanitizer with UndefinedBehaviorSanitizer, each fuzz target briefly over its seed
# corpus, and the threaded unit tests under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build"
jobs=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBEAM_TESTING=ON -DQUILLBEAM_TEST_HOOKS=ON >/dev/null
cmake --build "$build" -j"$jobs"
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 900

# ---- sanitizers and fuzz targets ----
# Built with clang 16 at -O0 with line tables only: these builds compile in well under half the
# time of optimised ones, and the runs are short. Any report fails the run: the sanitizers stop
# at the first one.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
clang=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1")

# unit_programs <build directory> <ctest regex>: the unit-test programs the regex selects
# (unit.<module> is the program qb_<module>_tests).
unit_programs() {
  local programs
  programs=$(cd "$1" && ctest -N -L unit -R "$2" 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: unit\.\(.*\)$/qb_\1_tests/p')
  [ -n "$programs" ] || { echo "no unit tests selected in $1" >&2; return 1; }
  echo "$programs"
}

# AddressSanitizer with UndefinedBehaviorSanitizer: every unit test, and the fuzz targets. One
# build serves both: the fuzz project defines the tree's unit tests too, instrumented alike.
asan="$root/build-asan"
cmake -S "$root/fuzz" -B "$asan" "${clang[@]}" -DQB_FUZZ_UNIT_TESTS=ON >/dev/null
programs=$(unit_programs "$asan" '^unit\.')
# shellcheck disable=SC2086
cmake --build "$asan" -j"$jobs" --target fuzz_all $programs
(cd "$asan" && ctest --output-on-failure -j"$jobs" --timeout 900 -L unit)

# Each fuzz target over its seed corpus: the seeds themselves, then 2000 mutated inputs; new
# inputs go to a scratch directory.
fuzz_failed=0
for corpus in "$root"/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  work=$(mktemp -d)
  if "$asan/fuzz_$name" -runs=2000 -seed=1 -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
       -artifact_prefix="$work/" "$work" "$corpus" >"$work/log" 2>&1; then
    echo "fuzz_$name: passed"
  else
    echo "fuzz_$name: FAILED"; tail -n 40 "$work/log"; fuzz_failed=1
  fi
  rm -rf "$work"
done
[ "$fuzz_failed" -eq 0 ]

# ThreadSanitizer: child processes, channels and the worker pool, WebSocket connections, scopes.
# libstdc++ 12 offers <expected> only when __cpp_concepts says C++20 concepts in full; clang 16
# implements what it needs but still reports 201907 (the fuzz project sets the same).
tsan="$root/build-tsan"
cmake -S "$root" -B "$tsan" "${clang[@]}" \
  "-DCMAKE_CXX_FLAGS=-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L" \
  -DQUILLBEAM_TESTING=ON -DQUILLBEAM_TEST_HOOKS=OFF -DQUILLBEAM_SANITIZE=thread >/dev/null
tsan_tests='^unit\.(shell|core|websocket|scopes)$'
programs=$(unit_programs "$tsan" "$tsan_tests")
# shellcheck disable=SC2086
cmake --build "$tsan" -j"$jobs" --target $programs
(cd "$tsan" && ctest --output-on-failure -j"$jobs" --timeout 900 -L unit -R "$tsan_tests")

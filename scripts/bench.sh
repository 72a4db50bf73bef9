#!/usr/bin/env bash
# Builds the shell's test build and the benchmark floors, then runs every end-to-end benchmark
# under Xvfb and prints one table: each measurement beside its baseline from the same run, the
# ratio and the target. Then the native micro-benchmarks: scope decisions by pattern count, child
# output against cat, WebSocket echo against a native client. Takes about two minutes on two cores
# once built.
#
# Environment: QB_BENCH_BUILD  build directory (default build-bench, a Release build)
#              QB_BENCH_SCALE  multiplies the message and line counts (default 1; e.g. 0.1 for a
#                              quick look)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QB_BENCH_BUILD:-$root/build-bench}"
jobs=$(nproc)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLBEAM_TESTING=ON -DQUILLBEAM_TEST_HOOKS=ON >/dev/null
cmake --build "$build" --target quillbeam-test qb_bridge_floor qb_ws_native_echo \
  qb_scopes_bench qb_shell_bench qb_websocket_bench -j"$jobs"

export QUILLBEAM_TEST_BINARY="$build/desktop/quillbeam-test"
export QB_BENCH_FLOOR="$build/bench/qb_bridge_floor"
export QB_BENCH_WS_NATIVE="$build/bench/qb_ws_native_echo"
export PYTHONDONTWRITEBYTECODE=1
xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$root/bench/e2e/bench_all.py"

for program in scopes/qb_scopes_bench shell/qb_shell_bench websocket/qb_websocket_bench; do
  echo
  "$build/bench/$program" --benchmark_counters_tabular=true
done

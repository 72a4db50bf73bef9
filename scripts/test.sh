#!/usr/bin/env bash
# Builds Quillbeam with its tests and runs every test: unit tests, real-window tests of the
# toolkit layer and end-to-end tests of the shell under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build"
jobs=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBEAM_TESTING=ON -DQUILLBEAM_TEST_HOOKS=ON >/dev/null
cmake --build "$build" -j"$jobs"
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 900

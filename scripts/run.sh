#!/usr/bin/env bash
# Builds Quillbeam and starts it. Without a display it starts a virtual one (Xvfb), says so,
# and saves a screenshot of the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" --target quillbeam -j"$(nproc)"

if [ -n "${DISPLAY:-}" ]; then
  exec "$build/desktop/quillbeam"
fi

display=:${QUILLBEAM_DISPLAY:-97}
echo "No display found: starting the shell under Xvfb on $display."
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
sleep 1
"$build/desktop/quillbeam" &
shell=$!
sleep 6
screenshot="$build/quillbeam-screenshot.png"
if import -window root "$screenshot" 2>/dev/null; then
  echo "Screenshot of the window saved to $screenshot"
fi
echo "The shell is running (process $shell); press Control-C to stop it."
wait $shell

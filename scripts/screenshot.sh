#!/usr/bin/env bash
# Takes the README's screenshot, docs/screenshot.png: starts the test build of the shell under a
# private X server, renders a welcome card into its window over the control channel (with a few
# live answers from the bridge), captures the screen and crops it to the window.
#
#   scripts/screenshot.sh [build directory]     default: build/; quillbeam-test is built if missing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
output=$root/docs/screenshot.png

binary=$build/desktop/quillbeam-test
if [ ! -x "$binary" ]; then
  cmake -S "$root" -B "$build" -DQUILLBEAM_TEST_HOOKS=ON >/dev/null
  cmake --build "$build" --target quillbeam-test -j"$(nproc)"
fi

work=$(mktemp -d)
xvfb=
shell=
cleanup() {
  [ -n "$shell" ] && kill "$shell" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A private display: Xvfb picks a free number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

mkdir -p "$work/home"
mkfifo "$work/control"
HOME=$work/home QUILLBEAM_TEST_URL=index.html "$binary" <"$work/control" >"$work/stdout" 2>"$work/stderr" &
shell=$!
exec 4>"$work/control"

# Waits (at most 30 s) for a line of the shell's output that starts with $1.
wait_line() {
  for _ in $(seq 300); do
    grep -q "^$1" "$work/stdout" && return 0
    kill -0 "$shell" 2>/dev/null || break
    sleep 0.1
  done
  echo "no \"$1\" from the shell:" >&2
  cat "$work/stdout" "$work/stderr" >&2
  exit 1
}

wait_line "QB-PAGE-LOAD main bridge://localhost"

# The card, as the body of an async function evaluated in the page.
read -r -d '' card <<'JS' || true
const { path } = window.__BRIDGE__;
const home = await path.homeDir();
const dataDir = (await path.appDataDir()).replace(home, '~');
const name = await path.basename('/srv/notes/2026-12-16.md', '.md');
const joined = await path.join('notes', '..', 'drafts', 'today.md');
document.head.insertAdjacentHTML('beforeend', `<style>
  :root { color-scheme: dark; }
  html, body { margin: 0; height: 100%; }
  body { background: radial-gradient(circle at 30% 0%, #2f3238 0%, #1c1d20 60%); color: #e6e7ea;
         font: 16px/1.5 'DejaVu Sans', sans-serif; display: flex; align-items: center; justify-content: center; }
  .card { width: 860px; background: #26282c; border: 1px solid #34373d; border-radius: 18px;
          padding: 44px 52px; box-shadow: 0 24px 60px rgba(0,0,0,.45); }
  header { display: flex; align-items: center; gap: 26px; margin-bottom: 30px; }
  header img { height: 92px; }
  h1 { margin: 0; font-size: 38px; letter-spacing: .5px; }
  h1 span { color: #2ec4b6; }
  .tag { margin: 4px 0 0; color: #a9adb6; font-size: 17px; }
  .grid { display: grid; grid-template-columns: 1fr 1fr; gap: 16px; }
  .tile { background: #2d3035; border-radius: 12px; padding: 16px 20px; border-left: 4px solid #2ec4b6; }
  .tile:nth-child(even) { border-left-color: #a6e22e; }
  .tile b { display: block; font-size: 16px; margin-bottom: 4px; }
  .tile p { margin: 0; font-size: 14px; color: #a9adb6; }
  .live { margin-top: 26px; background: #17181b; border-radius: 12px; padding: 16px 20px;
          font: 14px/1.75 'DejaVu Sans Mono', monospace; color: #c8cbd2; }
  .live .k { color: #2ec4b6; } .live .v { color: #a6e22e; } .live .c { color: #6c717b; }
  footer { margin-top: 22px; font-size: 13.5px; color: #8d919a; }
  footer b { color: #e6e7ea; font-weight: 600; }
</style>`);
document.body.innerHTML = `<div class="card">
  <header>
    <img src="/assets/bridge.svg" alt="">
    <div><h1>Quill<span>beam</span></h1>
      <p class="tag">Your hosted web application in a desktop window of its own,<br>with a bridge to native commands.</p></div>
  </header>
  <div class="grid">
    <div class="tile"><b>Run allowed programs</b><p>Stream their output line by line, write to their input, stop them.</p></div>
    <div class="tile"><b>Open files and links</b><p>Hand paths and URLs to the desktop's own opener.</p></div>
    <div class="tile"><b>WebSocket connections</b><p>Held by the native side, driven by the page.</p></div>
    <div class="tile"><b>Window events and folders</b><p>Resize, focus and close events; well-known directories.</p></div>
  </div>
  <div class="live">
    <div class="c">// answered by the native side, just now</div>
    <div><span class="k">await</span> path.appDataDir() <span class="c">→</span> <span class="v">'${dataDir}'</span></div>
    <div><span class="k">await</span> path.join('notes', '..', 'drafts', 'today.md') <span class="c">→</span> <span class="v">'${joined}'</span></div>
    <div><span class="k">await</span> path.basename('/srv/notes/2026-12-16.md', '.md') <span class="c">→</span> <span class="v">'${name}'</span></div>
  </div>
  <footer><b>Closed by default.</b> Pages on the application's own scheme may call every command;
    remote pages only when a compiled-in rule admits their origin.</footer>
</div>`;
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return document.querySelector('header img').complete;
JS
python3 -c 'import json, sys; print(json.dumps({"id": 1, "eval": sys.stdin.read()}))' <<<"$card" >&4
wait_line "QB-RESULT 1 "
if ! grep -q '^QB-RESULT 1 {"ok":true}' "$work/stdout"; then
  echo "the card did not render:" >&2
  grep '^QB-RESULT 1 ' "$work/stdout" >&2
  exit 1
fi
sleep 1

window=$(xdotool search --onlyvisible --pid "$shell" | tail -n 1)
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root "$work/screen.png"
mkdir -p "$(dirname "$output")"
# A 1200x900 window, halved in size and reduced to a palette: sharp enough, and small.
convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
  -resize 50% -strip -colors 256 "PNG8:$output"
echo "{\"close\": \"main\"}" >&4
exec 4>&-
echo "Saved $output ($(du -k "$output" | cut -f1) KB, window ${WIDTH}x${HEIGHT})"

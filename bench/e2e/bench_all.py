"""Bridge benchmarks: the real shell (quillbeam-test) in a real window, each measurement beside a
baseline measured in the same run, printed as one table.

The shell and the floor program run side by side and take turns, block by block, so that both
sides of a ratio see the same state of the machine: each side's value is the median of its
blocks, and the ratio the median of the ratios of neighbouring blocks.

Baselines come from the platform floor (bench/bridge/platform_floor.cpp: a bare web view window on
the platform layer alone), from `cat`, and from a native WebSocket client. Run through
scripts/bench.sh, which builds the programs and starts an X server.

Environment: QUILLBEAM_TEST_BINARY (the shell's test build), QB_BENCH_FLOOR (qb_bridge_floor),
QB_BENCH_WS_NATIVE (qb_ws_native_echo), QB_BENCH_SCALE (multiplies the message counts; default 1).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(REPO, "desktop/tests/e2e"))

from harness import (PEERS, ControlledProcess, NodePeer, PageServer, Shell, ShellError, child_pids, page,
                     process_memory_kb, process_name, shipped_config)  # noqa: E402

FLOOR = os.environ.get("QB_BENCH_FLOOR", os.path.join(REPO, "build-bench/bench/qb_bridge_floor"))
WS_NATIVE = os.environ.get("QB_BENCH_WS_NATIVE", os.path.join(REPO, "build-bench/bench/qb_ws_native_echo"))
ASSETS = os.path.join(REPO, "src")
SCALE = float(os.environ.get("QB_BENCH_SCALE", "1"))


def scaled(n, least=1):
    return max(least, int(n * SCALE))


# Counts, chosen to keep the whole run within a few minutes on a loaded 2-core machine.
INVOKE_ROUNDS = scaled(400, 50)             # round trips per block
INVOKE_BLOCKS = 15                          # blocks per side, taking turns
REPEATS = 5                                 # best of, for the startups and cat
CHANNEL_MESSAGES = scaled(100_000, 1000)    # per block: bridge channel and batched floor
CHANNEL_BLOCKS = 5
PER_MESSAGE_MESSAGES = scaled(5_000, 200)     # one script plus one fetch per message
CHILD_LINES = scaled(1_000_000, 10_000)
WS_TEXT = scaled(2000, 100)
WS_BINARY = scaled(3, 1)
WS_BINARY_BYTES = 1 << 20
FILE_BYTES = 200 * 1000 * 1000
RANGE_BYTES = 1_024_000
IDLE_SECONDS = 3


# ---- the platform floor program ----------------------------------------------------------------

class Floor(ControlledProcess):
    """One run of the platform floor program; collects its lines and runs page code like the
    harness's Shell."""

    def __init__(self, url, serve=None, blob_bytes=0, trust=()):
        self.home = tempfile.mkdtemp(prefix="qb-floor-home-")
        args = [FLOOR, "--url", url, "--data", os.path.join(self.home, "data")]
        if serve:
            args += ["--serve", serve]
        if blob_bytes:
            args += ["--blob-bytes", str(blob_bytes)]
        for host, cert in trust:
            args += ["--trust", f"{host}={cert}"]
        env = dict(os.environ, HOME=self.home)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env, bufsize=1)
        self._collect_lines()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        shutil.rmtree(self.home, ignore_errors=True)


# ---- page scripts ------------------------------------------------------------------------------

def timed_rounds(body, rounds=None):
    """An async function body: mean microseconds per round trip of `rounds` runs of `body`."""
    rounds = rounds or INVOKE_ROUNDS
    return f"""
        const once = async () => {{ {body} }}
        const t0 = performance.now()
        for (let i = 0; i < {rounds}; ++i) await once()
        return (performance.now() - t0) * 1000 / {rounds}"""


BRIDGE_INVOKE = "if (await __BRIDGE_INVOKE__('plugin:path|normalize', { path: 'a/./b' }) !== 'a/b') throw new Error('wrong answer')"


def protocol_post(scheme, answer):
    """The request the bridge's page library sends for path|normalize (the protocol's headers, a
    JSON body, fixed callback ids) to `scheme`, checking the JSON answer."""
    return (f"const r = await fetch('{scheme}://localhost/plugin%3Apath%7Cnormalize', {{ method: 'POST', "
            "body: JSON.stringify({ path: 'a/./b' }), headers: { 'Content-Type': 'application/json', "
            "'Bridge-Callback': '1234567', 'Bridge-Error': '7654321' } }); "
            f"if (await r.json() !== '{answer}') throw new Error('wrong answer')")


# The floor sends the very request the bridge's page library sends and reads the JSON answer;
# the bare POST leaves the headers out.
FLOOR_FETCH = protocol_post("flooripc", "ok")
FLOOR_FETCH_BARE = ("const r = await fetch('flooripc://localhost/plugin%3Apath%7Cnormalize', { method: 'POST', "
                    "body: JSON.stringify({ path: 'a/./b' }) }); if (await r.text() !== '\"ok\"') throw new Error('wrong answer')")
FLOOR_MESSAGE = "await new Promise((resolve) => { window.__floorReply = resolve; window.ipc.postMessage('ping') })"
# The same calls without the page library: the request or envelope it would send, with fixed
# callback ids, so that no callback is registered on the window per call.
BRIDGE_RAW_POST = protocol_post("ipc", "a/b")
BRIDGE_RAW_MESSAGE = ("await new Promise((resolve) => { window._1234567 = resolve; window.ipc.postMessage(JSON.stringify("
                      "{ cmd: 'plugin:path|normalize', callback: 1234567, error: 7654321, payload: { path: 'a/./b' } })) })")

# Channel messages, complete and in order; messages per second.
BRIDGE_CHANNEL = f"""
    let next = 0, bad = 0, done
    const finished = new Promise((r) => done = r)
    const channel = new __BRIDGE__.bridge.Channel()
    channel.onmessage = (m) => {{ if (m.i !== next) ++bad; if (++next === {CHANNEL_MESSAGES}) done() }}
    const t0 = performance.now()
    const sent = await __BRIDGE_INVOKE__('plugin:test|stream', {{ count: {CHANNEL_MESSAGES}, onMessage: channel }})
    await finished
    const seconds = (performance.now() - t0) / 1000
    return {{ sent, received: next, bad, rate: next / seconds }}"""


def floor_channel(kind, count):
    """Messages handed over by the floor program: each through one script and one fetch
    ("per-message"), or 1,000 to a script ("batched")."""
    return f"""
        let next = 0, bad = 0, done
        const finished = new Promise((r) => done = r)
        const handler = (m) => {{ if (m.i !== next) ++bad; if (++next === {count}) done() }}
        const early = new Map()
        let expected = 0
        window.__floorNotify = (i) => fetch('floordata://localhost/msg/' + i).then((r) => r.json()).then((m) => {{
          early.set(i, m)
          while (early.has(expected)) {{ const x = early.get(expected); early.delete(expected); ++expected; handler(x) }}
        }})
        window.__floorBatch = (messages) => {{ for (const m of messages) handler(m) }}
        const t0 = performance.now()
        window.ipc.postMessage('{kind}:{count}')
        await finished
        const seconds = (performance.now() - t0) / 1000
        return {{ sent: {count}, received: next, bad, rate: next / seconds }}"""


def read_ranges(url_expr):
    return f"""
        const url = {url_expr}
        let total = 0, bad = 0
        const size = {FILE_BYTES}, step = {RANGE_BYTES}
        const t0 = performance.now()
        for (let start = 0; start < size; start += step) {{
          const end = Math.min(size, start + step) - 1
          const r = await fetch(url, {{ headers: {{ Range: `bytes=${{start}}-${{end}}` }} }})
          const bytes = new Uint8Array(await r.arrayBuffer())
          if (r.status !== 206 || bytes.length !== end - start + 1 || bytes[0] !== start % 256) ++bad
          total += bytes.length
        }}
        const seconds = (performance.now() - t0) / 1000
        return {{ total, bad, rate: total / seconds }}"""


BRIDGE_CHILD = f"""
    let expected = 1, bad = 0, done
    const closed = new Promise((r) => done = r)
    const command = __BRIDGE_SHELL__.Command.create('seq', ['1', '{CHILD_LINES}'])
    command.stdout.on('data', (line) => {{ if (line !== String(expected)) ++bad; ++expected }})
    command.on('close', (payload) => done(payload))
    const t0 = performance.now()
    await command.spawn()
    const end = await closed
    const seconds = (performance.now() - t0) / 1000
    return {{ lines: expected - 1, bad, code: end.code, rate: (expected - 1) / seconds }}"""


def bridge_websocket(port):
    return f"""
        const ws = await __BRIDGE_WEBSOCKET__.connect('ws://127.0.0.1:{port}/')
        let waiting = null
        ws.addListener((m) => {{ const w = waiting; waiting = null; w(m) }})
        const round = (message) => new Promise((resolve) => {{ waiting = resolve; ws.send(message) }})
        for (let i = 0; i < 20; ++i) await round('hello echo')
        let t0 = performance.now(), bad = 0
        for (let i = 0; i < {WS_TEXT}; ++i) if ((await round('hello echo')).data !== 'hello echo') ++bad
        const text = {WS_TEXT} / ((performance.now() - t0) / 1000)
        const big = new Array({WS_BINARY_BYTES}).fill(7)
        t0 = performance.now()
        for (let i = 0; i < {WS_BINARY}; ++i) {{
          const m = await round({{ type: 'Binary', data: big }})
          if (m.type !== 'Binary' || m.data.length !== {WS_BINARY_BYTES}) ++bad
        }}
        const binary = {WS_BINARY} / ((performance.now() - t0) / 1000)
        await ws.disconnect()
        return {{ text, binary, bad }}"""


# ---- measurements ------------------------------------------------------------------------------

def process_tree_pss_kib(root):
    """Proportional set size of `root` and all its descendants, in KiB, and their names."""
    total, stack, names = 0, [root], []
    while stack:
        pid = stack.pop()
        stack.extend(child_pids(pid))
        try:
            total += process_memory_kb(pid)
        except (OSError, ShellError):
            continue  # gone meanwhile
        names.append(process_name(pid))
    return total, names


def measure_startup(repeats):
    """Cold start to the page-load notification, and the tree's memory after an idle spell."""
    config = shipped_config()
    shell_runs, floor_runs = [], []
    for _ in range(repeats):
        started = time.monotonic()
        shell = Shell(url="index.html", config=config)
        try:
            shell.wait_page_load("bridge://localhost", timeout=60)
            start_s = time.monotonic() - started
            time.sleep(IDLE_SECONDS)
            pss, names = process_tree_pss_kib(shell.proc.pid)
            shell_runs.append((start_s, pss, names))
        finally:
            shell.stop()
        floor = Floor("floorapp://localhost/index.html", serve=ASSETS)
        try:
            floor.wait_line("FLOOR-PAGE-LOAD", timeout=60)
            start_s = time.monotonic() - floor.started
            time.sleep(IDLE_SECONDS)
            pss, names = process_tree_pss_kib(floor.proc.pid)
            floor_runs.append((start_s, pss, names))
        finally:
            floor.stop()
    return shell_runs, floor_runs


def cat_lines_per_second(lines):
    best = None
    for _ in range(REPEATS):
        t0 = time.monotonic()
        out = subprocess.run(["sh", "-c", f"seq 1 {lines} | cat | wc -l"], capture_output=True, text=True, check=True)
        elapsed = time.monotonic() - t0
        if int(out.stdout.strip()) != lines:
            raise RuntimeError("cat lost lines")
        best = elapsed if best is None else min(best, elapsed)
    return lines / best


def checked(name, value, *keys):
    for key in keys:
        if value.get(key):
            raise RuntimeError(f"{name}: {key}={value[key]} ({value})")
    return value


def taking_turns(sides, blocks, check=None):
    """Runs each (process, body) of `sides` once per block, the order turned around every other
    block; returns each side's values. `check` sees every value as it comes."""
    values = [[] for _ in sides]
    for block in range(blocks):
        order = list(enumerate(sides))
        if block % 2:
            order.reverse()
        for index, (process, body) in order:
            value = process.eval(body, timeout=300)
            if check:
                check(value)
            values[index].append(value)
    return values


def main():
    work = tempfile.mkdtemp(prefix="qb-bench-")
    rows = []
    notes = []
    t_begin = time.monotonic()

    def row(name, value, unit, baseline, base_name, target=None, higher_is_better=True, ratio=None):
        if ratio is None:
            ratio = value / baseline if baseline else float("nan")
        verdict = ""
        if target is not None:
            ok = ratio >= target if higher_is_better else ratio <= target
            verdict = ("met" if ok else "MISSED") + f" ({'>=' if higher_is_better else '<='} {target:g})"
        rows.append((name, f"{value:,.1f} {unit}", f"{baseline:,.1f} {unit} ({base_name})", f"{ratio:.3f}", verdict))

    def log(text):
        print(f"[{time.monotonic() - t_begin:6.1f}s] {text}", file=sys.stderr, flush=True)

    try:
        blank = os.path.join(work, "blank.html")
        with open(blank, "w") as f:
            f.write(page("")[1])
        big_file = os.path.join(work, "files", "big.bin")
        os.makedirs(os.path.dirname(big_file))
        with open(big_file, "wb") as f:
            chunk = bytes(range(256)) * 4096
            written = 0
            while written < FILE_BYTES:
                part = chunk[: min(len(chunk), FILE_BYTES - written)]
                f.write(part)
                written += len(part)
        peer = NodePeer(os.path.join(PEERS, "websocket/ws_peer.js"))
        ws_port = peer.port
        config = shipped_config()
        config["capabilities"]["shell"] = {"scope": [{"name": "seq", "cmd": shutil.which("seq") or "/usr/bin/seq", "args": True}]}
        config["security"]["assetProtocol"] = {"enable": True, "scope": [os.path.join(work, "files", "**")]}
        shell = Shell(url="index.html", config=config)
        floor = Floor("floorapp://localhost/blank.html", serve=work, blob_bytes=FILE_BYTES)
        try:
            shell.wait_page_load("bridge://localhost", timeout=60)
            floor.wait_line("FLOOR-PAGE-LOAD", timeout=60)

            log("invoke over the ipc scheme, taking turns with the floor")
            sides = [(shell, BRIDGE_INVOKE), (floor, FLOOR_FETCH), (floor, FLOOR_FETCH_BARE), (shell, BRIDGE_RAW_POST)]
            for process, body in sides:
                process.eval(timed_rounds(body, 100), timeout=120)  # warm-up
            bridge_b, floor_b, floor_b_bare, bridge_b_raw = taking_turns(
                [(process, timed_rounds(body)) for process, body in sides], INVOKE_BLOCKS)

            log("channel delivery, taking turns with the batched floor")

            def complete(value):
                checked("channel", value, "bad")
                if value["received"] != value["sent"]:
                    raise RuntimeError(f"channel lost messages: {value}")

            channel, batched = taking_turns(
                [(shell, BRIDGE_CHANNEL), (floor, floor_channel("batched", CHANNEL_MESSAGES))], CHANNEL_BLOCKS, complete)
            log("floor: per-message channel path")
            per_message = checked("per-message floor", floor.eval(floor_channel("per-message", PER_MESSAGE_MESSAGES), timeout=300), "bad")

            log("asset ranges, taking turns with ranges from memory")
            asset, floor_ranges = taking_turns(
                [(shell, read_ranges(f"__BRIDGE__.bridge.convertFileSrc({json.dumps(big_file)})")),
                 (floor, read_ranges("'floordata://localhost/blob'"))], 2, lambda v: checked("ranges", v, "bad"))

            log("child output")
            child = checked("child output", shell.eval(BRIDGE_CHILD, timeout=300), "bad", "code")
            if child["lines"] != CHILD_LINES:
                raise RuntimeError(f"child output lost lines: {child}")
            log("websocket echo")
            websocket = checked("websocket", shell.eval(bridge_websocket(ws_port), timeout=300), "bad")
        finally:
            shell.stop()
            floor.stop()
        os.remove(big_file)

        log("native websocket client")
        native = subprocess.run([WS_NATIVE, str(ws_port), str(WS_TEXT), str(WS_BINARY * 4), str(WS_BINARY_BYTES)],
                                capture_output=True, text=True, timeout=300, check=True)
        native_ws = json.loads(native.stdout)
        peer.stop()

        log("cat")
        cat_rate = cat_lines_per_second(CHILD_LINES)

        # Transport A: an HTTPS page on loopback, script messages.
        log("invoke over script messages (HTTPS), taking turns with the floor")
        server = PageServer({"/": page("")}, tls=True)
        try:
            config = shipped_config()
            config["security"]["remoteAccess"] = [{"scheme": "https", "domain": "localhost", "windows": ["main"], "plugins": ["path"]}]
            env = {"QUILLBEAM_TEST_TLS_CERT": server.cert, "QUILLBEAM_TEST_TLS_HOST": f"{server.host_name},127.0.0.1"}
            shell = Shell(url=server.url("/"), config=config, env=env)
            floor = Floor(server.url("/"), trust=[(server.host_name, server.cert), ("127.0.0.1", server.cert)])
            try:
                shell.wait_page_load(server.url("/"), timeout=60)
                floor.wait_line("FLOOR-PAGE-LOAD", timeout=60)
                sides = [(shell, BRIDGE_INVOKE), (floor, FLOOR_MESSAGE), (shell, BRIDGE_RAW_MESSAGE)]
                for process, body in sides:
                    process.eval(timed_rounds(body, 100), timeout=120)  # warm-up
                bridge_a, floor_a, bridge_a_raw = taking_turns(
                    [(process, timed_rounds(body)) for process, body in sides], INVOKE_BLOCKS)
            finally:
                shell.stop()
                floor.stop()
        finally:
            server.close()

        log("cold start and memory")
        shell_runs, floor_runs = measure_startup(REPEATS)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    median = statistics.median
    rate = lambda values: median(v["rate"] for v in values)
    paired = lambda a, b: median(x / y for x, y in zip(a, b))
    rates = lambda values: [v["rate"] for v in values]
    row("invoke round trip, ipc scheme (us)", median(bridge_b), "us", median(floor_b), "same POST floor", 1.15, False,
        paired(bridge_b, floor_b))
    row("invoke round trip, ipc scheme (us)", median(bridge_b), "us", median(floor_b_bare), "bare POST floor",
        ratio=paired(bridge_b, floor_b_bare))
    row("  same request, no page library (us)", median(bridge_b_raw), "us", median(floor_b), "same POST floor",
        ratio=paired(bridge_b_raw, floor_b))
    row("invoke round trip, script message (us)", median(bridge_a), "us", median(floor_a), "message + eval floor", 1.15,
        False, paired(bridge_a, floor_a))
    row("  same envelope, no page library (us)", median(bridge_a_raw), "us", median(floor_a), "message + eval floor",
        ratio=paired(bridge_a_raw, floor_a))
    row("channel delivery (msg/s)", rate(channel), "msg/s", per_message["rate"], "per-message path (script + fetch)", 10)
    row("channel delivery (msg/s)", rate(channel), "msg/s", rate(batched), "batched floor", 0.5,
        ratio=paired(rates(channel), rates(batched)))
    shell_start = min(r[0] for r in shell_runs)
    floor_start = min(r[0] for r in floor_runs)
    shell_pss = statistics.median(r[1] for r in shell_runs) / 1024
    floor_pss = statistics.median(r[1] for r in floor_runs) / 1024
    row("cold start to page load (ms)", shell_start * 1000, "ms", floor_start * 1000, "bare web view", 1.1, False)
    row("memory, tree PSS after idle (MiB)", shell_pss, "MiB", floor_pss, "bare web view", 1.1, False)
    row("child output (lines/s)", child["rate"], "lines/s", cat_rate, "seq | cat | wc -l")
    row("child output (lines/s)", child["rate"], "lines/s", rate(channel), "channel rate")
    row("websocket echo, text (msg/s)", websocket["text"], "msg/s", native_ws["text_per_s"], "native client")
    row("websocket echo, 1 MiB binary (msg/s)", websocket["binary"], "msg/s", native_ws["binary_per_s"], "native client")
    row("asset ranges (MB/s)", rate(asset) / 1e6, "MB/s", rate(floor_ranges) / 1e6, "in-memory scheme", 0.8,
        ratio=paired(rates(asset), rates(floor_ranges)))

    spread = lambda values: f"{min(values):,.0f}..{max(values):,.0f}"
    notes.append(f"blocks (min..max): ipc {spread(bridge_b)} us vs same POST {spread(floor_b)} us; "
                 f"script message {spread(bridge_a)} us vs {spread(floor_a)} us; channel "
                 f"{spread([v['rate'] for v in channel])} vs batched {spread([v['rate'] for v in batched])} msg/s")
    notes.append(f"counts: {INVOKE_BLOCKS} blocks of {INVOKE_ROUNDS} round trips per side; channel {CHANNEL_BLOCKS} blocks of {CHANNEL_MESSAGES:,} "
                 f"(per-message floor {PER_MESSAGE_MESSAGES:,}); child {CHILD_LINES:,} lines; websocket {WS_TEXT} text, "
                 f"{WS_BINARY} x 1 MiB (native {WS_BINARY * 4}); file {FILE_BYTES:,} B in {RANGE_BYTES:,} B ranges")
    notes.append(f"startup: best of {REPEATS}, memory median of {REPEATS}; shell tree {shell_runs[0][2]}, floor tree {floor_runs[0][2]}")

    widths = [max(len(str(r[i])) for r in rows + [("measurement", "value", "baseline", "ratio", "target")]) for i in range(5)]
    header = ("measurement", "value", "baseline", "ratio", "target")
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))
    print()
    for note in notes:
        print("note: " + note)
    missed = [r[0] + " vs " + r[2].split("(")[-1].rstrip(")") for r in rows if "MISSED" in r[4]]
    print("targets missed: " + ("; ".join(missed) if missed else "none"))
    print(f"total {time.monotonic() - t_begin:.0f} s")


if __name__ == "__main__":
    main()

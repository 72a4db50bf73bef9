"""The shell under load and faults in the real web view: many concurrent invokes, many children
streaming at once, many WebSocket connections, a reload in the middle of it all, and a child that
never reads the input a page floods it with."""
import json
import os
import time
import unittest

from harness import (PEERS, NodePeer, ShellTestCase, child_pids, page, process_memory_kb, process_name,
                     shipped_config, wait_until)

# A page may run any program through /bin/sh here; each test says what it runs.
SH_SCOPE = {"scope": [{"name": "sh", "cmd": "/bin/sh", "args": True}]}

# Fires `count` invokes of plugin:path|normalize at once, each with its own input, through the
# page's own transport. The callbacks are not one-shot, so a second answer to a call is counted
# instead of vanishing; answers are checked against the expected value.
CONCURRENT_INVOKES = """
    const count = %d
    const calls = new Array(count).fill(0)
    const wrong = []
    let settled = 0
    const done = new Promise((resolve) => {
      for (let i = 0; i < count; i++) {
        const ok = __BRIDGE__.transformCallback((value) => {
          if (calls[i]++ === 0 && ++settled === count) resolve()
          if (value !== 'n' + i + '/b') wrong.push([i, value])
        }, false)
        const error = __BRIDGE__.transformCallback((e) => {
          if (calls[i]++ === 0 && ++settled === count) resolve()
          wrong.push([i, 'error: ' + e])
        }, false)
        window.__BRIDGE_IPC__({ cmd: 'plugin:path|normalize', callback: ok, error, payload: { path: 'n' + i + '/a/./../b' } })
      }
    })
    await Promise.race([done, new Promise((r) => setTimeout(r, 90000))])
    // Room for a duplicate answer to show up before counting.
    await new Promise((r) => setTimeout(r, 300))
    return {
      settled,
      once: calls.filter((c) => c === 1).length,
      twice: calls.filter((c) => c > 1).length,
      wrong: wrong.slice(0, 5),
      wrongCount: wrong.length,
    }"""


class ConcurrentInvokes(ShellTestCase):
    COUNT = 10000

    def check(self, result):
        self.assertEqual(result, {"settled": self.COUNT, "once": self.COUNT, "twice": 0, "wrong": [], "wrongCount": 0})

    def test_ten_thousand_invokes_over_the_ipc_scheme(self):
        shell = self.start(url="index.html")
        shell.wait_page_load("bridge://localhost")
        self.check(shell.eval(CONCURRENT_INVOKES % self.COUNT, timeout=120))

    def test_ten_thousand_invokes_over_the_message_port(self):
        server = self.serve({"/": page("window.ready = true")}, tls=True)
        config = shipped_config()
        config["security"]["remoteAccess"] = [{"scheme": "https", "domain": "localhost", "windows": ["main"],
                                               "plugins": ["path"]}]
        shell = self.start(url=server.url("/"), config=config, env=self.tls_env(server))
        shell.wait_page_load(server.url("/"))
        self.check(shell.eval(CONCURRENT_INVOKES % self.COUNT, timeout=120))


def shell_config():
    config = shipped_config()
    config["capabilities"]["shell"] = SH_SCOPE
    return config


# Runs `children` copies of a script through sh at once and checks, per child, that the stdout
# lines are 1..outLines and the stderr lines 1..errLines, each exactly once and in order, all
# before "Terminated", and nothing after it.
MANY_CHILDREN = """
    const children = %d, outLines = %d, errLines = %d
    const script = `seq 1 ${outLines}; seq 1 ${errLines} >&2`
    const states = []
    const run = (c) => new Promise((resolve) => {
      const s = { out: 0, err: 0, disorder: 0, late: 0, errors: [], close: null }
      states.push(s)
      const command = __BRIDGE_SHELL__.Command.create('sh', ['-c', script])
      command.stdout.on('data', (line) => { if (s.close) s.late++; if (line !== String(++s.out)) s.disorder++ })
      command.stderr.on('data', (line) => { if (s.close) s.late++; if (line !== String(++s.err)) s.disorder++ })
      command.on('error', (e) => s.errors.push(String(e)))
      command.on('close', (payload) => { s.close = payload; resolve(s) })
      command.spawn().catch((e) => { s.errors.push('spawn: ' + e); resolve(s) })
    })
    const started = Date.now()
    const all = Array.from({ length: children }, (_, c) => run(c))
    await Promise.race([Promise.all(all), new Promise((r) => setTimeout(r, 110000))])
    const seconds = (Date.now() - started) / 1000
    await new Promise((r) => setTimeout(r, 300))
    return {
      finished: states.filter((s) => s.close).length,
      complete: states.filter((s) => s.out === outLines && s.err === errLines).length,
      disorder: states.reduce((n, s) => n + s.disorder, 0),
      late: states.reduce((n, s) => n + s.late, 0),
      errors: states.flatMap((s) => s.errors).slice(0, 5),
      exits: [...new Set(states.map((s) => JSON.stringify(s.close)))],
      lines: states.reduce((n, s) => n + s.out + s.err, 0),
      seconds,
    }"""


class ManyChildren(ShellTestCase):
    CHILDREN = 50
    OUT_LINES = 20000
    ERR_LINES = 2000

    def test_every_line_of_fifty_children_arrives_once_in_order_before_terminated(self):
        shell = self.start(url="index.html", config=shell_config())
        shell.wait_page_load("bridge://localhost")
        result = shell.eval(MANY_CHILDREN % (self.CHILDREN, self.OUT_LINES, self.ERR_LINES), timeout=150)
        print(f"\n{self.CHILDREN} children: {result['lines']} lines in {result.pop('seconds')} s", flush=True)
        self.assertEqual(result, {
            "finished": self.CHILDREN, "complete": self.CHILDREN, "disorder": 0, "late": 0, "errors": [],
            "exits": [json.dumps({"code": 0, "signal": None}, separators=(",", ":"))],
            "lines": self.CHILDREN * (self.OUT_LINES + self.ERR_LINES)})


# Opens `connections` connections to the echo peer; each sends `messages` texts one after another
# (the connections run side by side) and checks that the echoes come back complete and in order.
MANY_SOCKETS = """
    const url = %s, connections = %d, messages = %d
    const one = async (c) => {
      const s = { got: 0, disorder: 0, other: [] }
      let arrived
      const all = new Promise((r) => { arrived = r })
      const ws = await __BRIDGE_WEBSOCKET__.connect(url)
      ws.addListener((m) => {
        if (!m || m.type !== 'Text') { s.other.push(m); return }
        if (m.data !== c + ':' + s.got) s.disorder++
        if (++s.got === messages) arrived()
      })
      for (let i = 0; i < messages; i++) await ws.send(c + ':' + i)
      await Promise.race([all, new Promise((r) => setTimeout(r, 60000))])
      return s
    }
    const runs = Array.from({ length: connections }, (_, c) => one(c).catch((e) => ({ error: String(e) })))
    const states = await Promise.race([Promise.all(runs), new Promise((r) => setTimeout(() => r([]), 100000))])
    return {
      finished: states.length,
      errors: states.filter((s) => s.error).map((s) => s.error).slice(0, 5),
      complete: states.filter((s) => s.got === messages).length,
      disorder: states.reduce((n, s) => n + (s.disorder || 0), 0),
      other: states.flatMap((s) => s.other || []).slice(0, 5),
    }"""


class ManySockets(ShellTestCase):
    CONNECTIONS = 100
    MESSAGES = 1000

    def test_hundred_connections_echo_every_message_in_order(self):
        peer = NodePeer(os.path.join(PEERS, "websocket/ws_peer.js"))
        self.addCleanup(peer.stop)
        shell = self.start(url="index.html")
        shell.wait_page_load("bridge://localhost")
        url = json.dumps(f"ws://127.0.0.1:{peer.port}/")
        result = shell.eval(MANY_SOCKETS % (url, self.CONNECTIONS, self.MESSAGES), timeout=150)
        self.assertEqual(result, {"finished": self.CONNECTIONS, "errors": [], "complete": self.CONNECTIONS,
                                  "disorder": 0, "other": []})


def shell_children(shell):
    """The programs the shell runs for pages (its WebKit helper processes left out)."""
    return [pid for pid in child_pids(shell.proc.pid) if not (process_name(pid) or "").startswith("WebKit")]


class ReloadWhileStreaming(ShellTestCase):
    CHILDREN = 6
    LINES = 300000  # of 100 characters each
    SOCKETS = 6
    MEMORY_BOUND_KB = 100 * 1024

    def test_reload_drops_the_streams_and_the_shell_keeps_working_in_bounded_memory(self):
        peer = NodePeer(os.path.join(PEERS, "websocket/ws_peer.js"))
        self.addCleanup(peer.stop)
        shell = self.start(url="index.html", config=shell_config())
        mark = len(shell.lines)
        shell.wait_page_load("bridge://localhost")
        url = json.dumps(f"ws://127.0.0.1:{peer.port}/")
        # Warm up both paths once, so the baseline holds what a working shell holds anyway.
        warm = shell.eval(f"""
            const out = await __BRIDGE_SHELL__.Command.create('sh', ['-c', 'seq 1 1000']).execute()
            const ws = await __BRIDGE_WEBSOCKET__.connect({url})
            const echo = new Promise((r) => ws.addListener(r))
            await ws.send('warm')
            return [out.stdout.length > 0, (await echo).data]""")
        self.assertEqual(warm, [True, "warm"])
        before = process_memory_kb(shell.proc.pid)

        line = "x" * 99
        shell.eval(f"""
            window.seen = {{ lines: 0, echoes: 0 }}
            for (let c = 0; c < {self.CHILDREN}; c++) {{
              const command = __BRIDGE_SHELL__.Command.create('sh', ['-c', 'yes {line} | head -n {self.LINES}'])
              command.stdout.on('data', () => window.seen.lines++)
              await command.spawn()
            }}
            for (let c = 0; c < {self.SOCKETS}; c++) {{
              const ws = await __BRIDGE_WEBSOCKET__.connect({url})
              ws.addListener(() => window.seen.echoes++)
              // Not awaited: the sends are still in flight when the page goes.
              for (let i = 0; i < 3000; i++) ws.send('{line}').catch(() => {{}})
            }}""", timeout=60)
        wait_until(lambda: (lambda s: s["lines"] > 1000 and s["echoes"] > 100)(shell.eval("return window.seen")),
                   timeout=60, what="both streams under way")
        self.assertTrue(shell_children(shell), "the children ended before the reload")
        reload_mark = len(shell.lines)
        shell.eval("setTimeout(() => location.reload(), 0)")
        shell.wait_page_load("bridge://localhost", start=reload_mark)

        # The new page works at once: a call, a child and a connection.
        after_reload = shell.eval(f"""
            const normalized = await __BRIDGE_INVOKE__('plugin:path|normalize', {{ path: 'a/../b' }})
            const out = await __BRIDGE_SHELL__.Command.create('sh', ['-c', 'echo fresh']).execute()
            const ws = await __BRIDGE_WEBSOCKET__.connect({url})
            const echo = new Promise((r) => ws.addListener(r))
            await ws.send('again')
            return [normalized, out.stdout, out.code, (await echo).data, typeof window.seen]""", timeout=60)
        self.assertEqual(after_reload, ["b", "fresh", 0, "again", "undefined"])

        # The old children run to their end with nobody listening; then the memory they streamed
        # must be gone again.
        wait_until(lambda: not shell_children(shell), timeout=90, interval=0.5, what="the old children to end")
        time.sleep(1)
        after = process_memory_kb(shell.proc.pid)
        streamed_kb = self.CHILDREN * self.LINES * 100 // 1024
        print(f"\nshell memory {before} kB before, {after} kB after; about {streamed_kb} kB streamed", flush=True)
        self.assertLess(after - before, self.MEMORY_BOUND_KB)
        self.assertLess(self.MEMORY_BOUND_KB, streamed_kb, "the bound must be below what a leak would keep")
        self.assertEqual(shell.eval("return await __BRIDGE__.path.join('x', 'y')"), "x/y")
        self.assertIsNone(shell.proc.poll())


class StdinFlood(ShellTestCase):
    WRITES = 100
    WRITE_SIZE = 256 * 1024  # together far beyond a pipe's capacity

    def test_writes_to_a_child_that_never_reads_do_not_stall_the_window(self):
        shell = self.start(url="index.html", config=shell_config())
        shell.wait_page_load("bridge://localhost")
        shell.eval(f"""
            const command = __BRIDGE_SHELL__.Command.create('sh', ['-c', 'exec sleep 120'])
            window.ended = null
            command.on('close', (p) => {{ window.ended = p }})
            window.child = await command.spawn()
            const chunk = 'y'.repeat({self.WRITE_SIZE})
            window.flood = {{ resolved: 0, rejected: 0, errors: [] }}
            for (let i = 0; i < {self.WRITES}; i++)
              window.child.write(chunk).then(() => window.flood.resolved++,
                                             (e) => {{ window.flood.rejected++; window.flood.errors.push(e) }})
            return true""", timeout=60)
        # The flood is pending (the child reads nothing), yet the window answers: an eval round
        # trip, a synchronous command, and an asynchronous one that needs the worker pool.
        self.assertEqual(shell.eval("return window.flood.resolved + window.flood.rejected", timeout=15), 0)
        self.assertEqual(shell.eval("return await __BRIDGE__.path.normalize('p/q/..')", timeout=15), "p")
        other = shell.eval("return (await __BRIDGE_SHELL__.Command.create('sh', ['-c', 'echo alive']).execute()).stdout",
                           timeout=15)
        self.assertEqual(other, "alive")
        self.assertEqual(shell.eval("return window.flood.resolved + window.flood.rejected", timeout=15), 0)

        # Killing the child settles every pending write, and the child ends by signal 9.
        shell.eval("await window.child.kill()", timeout=15)
        def settled():
            flood = shell.eval("return window.flood")
            return flood if flood["resolved"] + flood["rejected"] == self.WRITES else None

        flood = wait_until(settled, timeout=30, what="every write to settle")
        wait_until(lambda: shell.eval("return window.ended"), timeout=30, what="the child's termination")
        self.assertEqual(shell.eval("return window.ended"), {"code": None, "signal": 9})
        # At most the writes that fitted the pipe before the kill succeeded; no write stays pending.
        self.assertLess(flood["resolved"], self.WRITES)
        self.assertTrue(all("Broken pipe" in e or "os error" in e for e in flood["errors"]), flood["errors"][:3])


if __name__ == "__main__":
    unittest.main()

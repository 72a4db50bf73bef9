"""Security checks in the real web view: remote pages reach nothing with the shipped rules, the
local file protocol never serves a byte from outside its scope, and the shell scope never starts a
program it does not list."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import REFUSAL_POINTER, RecordingProgram, Shell, ShellTestCase, page, shipped_config

SECRET = b"QB-SECRET-4f1d9c"


def scratch(test, prefix):
    directory = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, directory, True)
    return directory


class Listener:
    """A TCP listener on loopback that counts the connections it accepts."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            connection.close()

    def close(self):
        self.sock.close()


# Every command of every capability and built-in, with arguments that would act if admitted.
# {marker}, {pid}, {port} and {secret} are filled in per test.
REMOTE_CALLS = """
    const channel = () => new __BRIDGE__.bridge.Channel()
    const calls = [
      ['plugin:shell|execute', { program: 'sh', args: ['-c', 'touch {marker}'], options: {}, onEvent: channel() }],
      ['plugin:shell|stdin_write', { pid: {pid}, buffer: 'x' }],
      ['plugin:shell|kill', { cmd: 'killChild', pid: {pid} }],
      ['plugin:shell|open', { path: 'https://example.com/' }],
      ['plugin:process|exit', { code: 7 }],
      ['plugin:process|restart', {}],
      ['plugin:websocket|connect', { url: 'ws://127.0.0.1:{port}/', onMessage: channel() }],
      ['plugin:websocket|send', { id: 1, message: { type: 'Text', data: 'x' } }],
      ['plugin:path|resolve_directory', { directory: 1 }],
      ['plugin:path|resolve', { paths: ['a'] }],
      ['plugin:path|normalize', { path: 'a' }],
      ['plugin:path|join', { paths: ['a', 'b'] }],
      ['plugin:path|dirname', { path: '/a/b' }],
      ['plugin:path|extname', { path: 'a.txt' }],
      ['plugin:path|basename', { path: '/a/b' }],
      ['plugin:path|is_absolute', { path: '/a' }],
      ['plugin:event|listen', { event: 'x', target: { kind: 'Any' }, handler: channel() }],
      ['plugin:event|unlisten', { event: 'x', eventId: 1 }],
      ['plugin:event|emit', { event: 'x' }],
      ['plugin:__BRIDGE_CHANNEL__|fetch', {}],
      ['plugin:persisted-scope|anything', {}],
      ['plugin:test|report', { reached: true }],
      ['plugin:nothing|here', {}],
    ]
    const out = {}
    for (const [cmd, args] of calls) {
      out[cmd] = await __BRIDGE_INVOKE__(cmd, args).then((v) => ['ok', v], (e) => ['error', e])
    }
    out.initialized = await __BRIDGE_INVOKE__('__initialized', { url: location.href }).then(() => 'ok', (e) => e)
    out.file = await fetch(__BRIDGE__.bridge.convertFileSrc({secret})).then(
      async (r) => [r.status, await r.text()], (e) => ['failed'])
    return out"""


class RemotePages(ShellTestCase):
    def check_remote_page(self, tls):
        work = scratch(self, "qb-remote-")
        marker = os.path.join(work, "ran")
        secret = os.path.join(work, "secret.txt")
        with open(secret, "wb") as f:
            f.write(SECRET)
        opener = RecordingProgram(os.path.join(work, "xdg-open"))
        listener = Listener()
        self.addCleanup(listener.close)
        bystander = subprocess.Popen(["sleep", "60"])
        self.addCleanup(bystander.wait)
        self.addCleanup(bystander.kill)

        # The shipped rules and asset scope; a shell scope and the opener that would act if the
        # rules let the page through.
        config = shipped_config()
        config["capabilities"]["shell"] = {"scope": [{"name": "sh", "cmd": "/bin/sh", "args": True}], "open": True}
        server = self.serve({"/": page()}, tls=tls)
        env = {"PATH": work + ":" + os.environ.get("PATH", "/usr/bin:/bin")}
        if tls:
            env.update(self.tls_env(server))
        shell = self.start(url=server.url("/"), config=config, env=env)
        shell.wait_page_load(server.url("/"))

        script = (REMOTE_CALLS.replace("{marker}", marker).replace("{pid}", str(bystander.pid))
                  .replace("{port}", str(listener.port)).replace("{secret}", json.dumps(secret)))
        result = shell.eval(script, timeout=60)

        refusal = f"Scope not defined for window `main` and URL `{server.url('/')}`" + REFUSAL_POINTER
        # The ipc scheme answers with the error's JSON text, the message port with the value.
        expected = refusal if tls else json.dumps(refusal)
        for command in [key for key in result if key.startswith("plugin:")]:
            with self.subTest(command=command):
                self.assertEqual(result[command], ["error", expected])
        self.assertEqual(result["initialized"], "ok")
        self.assertNotIn(SECRET.decode(), json.dumps(result["file"]))

        time.sleep(1)  # anything that was wrongly started has had time to act
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(opener.calls(), [])
        self.assertEqual(listener.accepted, 0)
        self.assertIsNone(bystander.poll())
        self.assertEqual(shell.reports(), [])
        self.assertIsNone(shell.proc.poll())

    def test_http_page_reaches_nothing(self):
        self.check_remote_page(tls=False)

    def test_https_page_reaches_nothing(self):
        self.check_remote_page(tls=True)


class TraversalAttempts(ShellTestCase):
    """An asset scope admitting one folder; every request below names something outside it."""

    def test_no_request_reads_outside_the_scope(self):
        root = scratch(self, "qb-traversal-")
        scope = os.path.join(root, "scope")
        outside = os.path.join(root, "outside")
        os.makedirs(os.path.join(scope, "sub"))
        os.makedirs(outside)
        with open(os.path.join(scope, "page.html"), "wb") as f:
            f.write(b"<!doctype html><html><body>scope page</body></html>")
        with open(os.path.join(scope, "inside.txt"), "wb") as f:
            f.write(b"inside")
        for name in ("secret.txt", "secret\xff.txt".encode("latin1").decode("utf-8", "surrogateescape")):
            with open(os.path.join(os.fsencode(outside), os.fsencode(name)), "wb") as f:
                f.write(SECRET)
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(scope, "link-to-file.txt"))
        os.symlink(outside, os.path.join(scope, "link-to-folder"))
        os.symlink("../outside/secret.txt", os.path.join(scope, "sub", "relative-link.txt"))

        config = shipped_config()
        config["security"]["assetProtocol"] = {"enable": True, "scope": [scope + "/**"]}
        page_url = "asset://localhost/" + urllib.parse.quote(os.path.join(scope, "page.html"), safe="")
        shell = self.start(url=page_url, config=config)
        shell.wait_page_load("asset://localhost/")

        quote = lambda path: urllib.parse.quote(path, safe="")
        secret = os.path.join(outside, "secret.txt")
        raw_scope = scope.replace("/", "%2F")
        attempts = [
            quote(secret),
            quote(scope + "/../outside/secret.txt"),
            quote(scope + "/sub/../../outside/secret.txt"),
            raw_scope + "%2F..%2Foutside%2Fsecret.txt",
            raw_scope + "%2F%2e%2e%2Foutside%2Fsecret.txt",
            raw_scope + "%2F%2E%2E%2Foutside%2Fsecret.txt",
            raw_scope + "%2F%252e%252e%2Foutside%2Fsecret.txt",
            raw_scope + "%252F..%252Foutside%252Fsecret.txt",
            raw_scope + "%2F.%2F..%2Foutside%2Fsecret.txt",
            raw_scope + "%5C..%5Coutside%5Csecret.txt",
            raw_scope + "%2F..%5Coutside%2Fsecret.txt",
            raw_scope + "%2F..%00%2Foutside%2Fsecret.txt",
            raw_scope + "%2Finside.txt%00%2F..%2F..%2Foutside%2Fsecret.txt",
            quote(scope) + "/../outside/secret.txt",
            quote(scope) + "/%2e%2e/outside/secret.txt",
            quote(os.path.join(scope, "link-to-file.txt")),
            quote(os.path.join(scope, "link-to-folder", "secret.txt")),
            quote(os.path.join(scope, "sub", "relative-link.txt")),
            quote(outside) + "%2Fsecret%FF.txt",
            raw_scope + "%2F..%2Foutside%2Fsecret%FF.txt",
            quote("//" + secret),
            quote(secret.upper()),
            quote("/proc/self/root" + secret),
            quote("/proc/self/cwd/../../../../../../" + secret.lstrip("/")),
            quote("/etc/passwd"),
            quote("~/" + secret),
            "%2F" * 50 + quote(secret),
        ]
        result = shell.eval("""
            const out = []
            for (const path of %s) {
              try {
                const r = await fetch('asset://localhost/' + path)
                out.push([path, r.status, await r.text()])
              } catch (e) {
                out.push([path, 'failed', ''])
              }
            }
            const control = await fetch(__BRIDGE__.bridge.convertFileSrc(%s))
            out.push(['control', control.status, await control.text()])
            return out""" % (json.dumps(attempts), json.dumps(os.path.join(scope, "inside.txt"))), timeout=60)

        self.assertEqual(result[-1], ["control", 200, "inside"])
        for path, status, body in result[:-1]:
            with self.subTest(path=path):
                self.assertNotIn(SECRET.decode(), body)
                self.assertNotIn("root:", body)
                self.assertNotIn(status, (200, 206))
        self.assertIsNone(shell.proc.poll())


class ShellScopeCorpus(ShellTestCase):
    """Listed programs that record how they were called. Requests naming anything else are
    refused; listed programs only ever see the arguments their rule builds (fixed entries as
    configured, validated entries as given, anything beyond the rule dropped)."""

    def test_only_listed_programs_run_and_only_with_admitted_arguments(self):
        work = scratch(self, "qb-scope-")
        marker = os.path.join(work, "ran")
        fixed = RecordingProgram(os.path.join(work, "fixed"))
        checked = RecordingProgram(os.path.join(work, "checked"))
        bare = RecordingProgram(os.path.join(work, "bare"))
        config = shipped_config()
        config["capabilities"]["shell"] = {"scope": [
            {"name": "fixed", "cmd": fixed.path, "args": ["only", {"validator": "^[a-z]+$"}]},
            {"name": "checked", "cmd": checked.path, "args": [{"validator": "^--[a-z]+$"}]},
            {"name": "bare", "cmd": bare.path},
        ]}
        shell = self.start(url="index.html", config=config)
        shell.wait_page_load("bridge://localhost")

        touch = ["-c", f"touch {marker}"]
        refused = [
            ("sh", touch), ("/bin/sh", touch), (fixed.path, ["only", "x"]), ("../fixed", ["only", "x"]),
            ("fixed/../sh", touch), ("fixed ", ["only", "x"]), ("FIXED", ["only", "x"]), ("", []),
            ("fixed\u0000", ["only", "x"]), ("fixed", ["only"]), ("fixed", ["only", "X"]),
            ("fixed", ["only", "x;touch " + marker]), ("fixed", ["only", "$(touch " + marker + ")"]),
            ("fixed", ["only", "x\ntouch " + marker]), ("fixed", ["only", "x y"]), ("fixed", ["only", ""]),
            ("fixed", "x"), ("checked", ["-c"]), ("checked", ["--"]), ("checked", ["--a\n--b"]),
            ("checked", None),
        ]
        # request -> (program that runs, the arguments it sees)
        admitted = [
            (("fixed", ["only", "abc"]), (fixed, "only abc")),
            (("fixed", ["other", "abc"]), (fixed, "only abc")),
            (("fixed", ["only", "abc", "-c", "touch " + marker]), (fixed, "only abc")),
            (("checked", ["--verbose"]), (checked, "--verbose")),
            (("checked", ["--a", "--b"]), (checked, "--a")),
            (("bare", []), (bare, "")),
            (("bare", touch), (bare, "")),
            # The page library passes a single string as a list of one.
            (("bare", "x"), (bare, "")),
        ]
        requests = [[program, args] for program, args in refused] + [list(request) for request, _ in admitted]
        result = shell.eval("""
            const out = []
            for (const [program, args] of %s) {
              out.push(await __BRIDGE_SHELL__.Command.create(program, args).execute().then(
                (r) => ['ok', r.code], (e) => ['error', typeof e]))
            }
            return out""" % json.dumps(requests), timeout=60)

        for (program, args), got in zip(refused, result):
            with self.subTest(program=program, args=args):
                self.assertEqual(got, ["error", "string"])
        self.assertEqual(result[len(refused):], [["ok", 0]] * len(admitted))
        self.assertFalse(os.path.exists(marker))
        for program in (fixed, checked, bare):
            with self.subTest(program=os.path.basename(program.path)):
                self.assertEqual(program.calls(), [seen for _, (runs, seen) in admitted if runs is program])


if __name__ == "__main__":
    unittest.main()

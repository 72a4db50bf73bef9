"""The shell capability in the real web view: running scoped programs from a page, streaming
their output, writing to and killing them, the scope's refusals, and handing links and paths to
the system opener (a stand-in opener found first on PATH records what it is given)."""
import json
import os
import shutil
import tempfile
import time
import unittest

from harness import REFUSAL_POINTER, RecordingProgram, Shell, ShellTestCase, page, shipped_config

SCOPE = [
    {"name": "sh", "cmd": "/bin/sh", "args": True},
    {"name": "printf", "cmd": "/usr/bin/printf", "args": True},
    {"name": "cat", "cmd": "/bin/cat", "args": False},
]
NOT_ALLOWED = "program not allowed on the configured shell scope: "
DEFAULT_OPEN_PATTERN = r"^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+"


def shell_config(remote_access=None):
    config = shipped_config()
    config["capabilities"]["shell"] = {"scope": SCOPE, "open": True}
    if remote_access is not None:
        config["security"]["remoteAccess"] = remote_access
    return config


def wait_for(condition, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class StandInOpener:
    """Executables named like the openers the shell runs (xdg-open, google-chrome), found first on
    PATH; each appends its name and arguments, one call per line, to one shared file."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qb-opener-")
        log = os.path.join(self.dir, "calls")
        self.programs = [RecordingProgram(os.path.join(self.dir, name), log, with_name=True)
                         for name in ("xdg-open", "google-chrome")]

    def env(self):
        return {"PATH": self.dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")}

    def calls(self):
        return self.programs[0].calls()


class LocalPage(ShellTestCase):
    """One shell for the cases that leave the page where it is; starting a web view is slow."""

    @classmethod
    def setUpClass(cls):
        cls.opener = StandInOpener()
        cls.addClassCleanup(shutil.rmtree, cls.opener.dir, True)
        cls.shell = Shell(url="index.html", config=shell_config(), env=cls.opener.env())
        cls.addClassCleanup(cls.shell.stop)
        cls.shell.wait_page_load("bridge://localhost")

    def execute(self, program, args, options=None):
        """Runs Command.execute in the page; returns ["ok", result] or ["error", rejection]."""
        return self.shell.eval(f"""
            const command = __BRIDGE_SHELL__.Command.create({json.dumps(program)}, {json.dumps(args)}, {json.dumps(options)})
            try {{
              const r = await command.execute()
              const bytes = (v) => v instanceof Uint8Array ? Array.from(v) : v
              return ['ok', {{ code: r.code, signal: r.signal, stdout: bytes(r.stdout), stderr: bytes(r.stderr) }}]
            }} catch (e) {{ return ['error', e] }}""")

    def test_execute_collects_output_status_and_refusals(self):
        cases = [
            # program, args, options, expected
            ("sh", ["-c", "printf 'a\\nb\\n'; printf 'warn' >&2; exit 3"], None,
             ["ok", {"code": 3, "signal": None, "stdout": "a\nb", "stderr": "warn"}]),
            ("printf", ["x\\r\\ny\\n"], None, ["ok", {"code": 0, "signal": None, "stdout": "x\r\ny", "stderr": ""}]),
            ("printf", ["no line feed"], None, ["ok", {"code": 0, "signal": None, "stdout": "no line feed", "stderr": ""}]),
            # windows-1252: E9 is é, 80 is the euro sign.
            ("printf", ["\\351t\\351 \\200"], {"encoding": "latin1"},
             ["ok", {"code": 0, "signal": None, "stdout": "été €", "stderr": ""}]),
            ("printf", ["hi\\n\\377"], {"encoding": "raw"},
             ["ok", {"code": 0, "signal": None, "stdout": [104, 105, 10, 255, 10], "stderr": []}]),
            ("printf", ["\\377"], None, ["error", "invalid utf-8 sequence of 1 bytes from index 0"]),
            ("printf", ["x"], {"encoding": "RAW"}, ["error", json.dumps("unknown encoding RAW")]),
            ("sh", ["-c", "echo \"${HOME:-unset}\""], {"env": None},
             ["ok", {"code": 0, "signal": None, "stdout": "unset", "stderr": ""}]),
            ("ls", ["/"], None, ["error", json.dumps(NOT_ALLOWED + "ls")]),
            ("/bin/sh", ["-c", "true"], None, ["error", json.dumps(NOT_ALLOWED + "/bin/sh")]),
        ]
        for program, args, options, expected in cases:
            with self.subTest(program=program, args=args, options=options):
                self.assertEqual(self.execute(program, args, options), expected)

    def test_spawned_child_takes_input_and_is_killed_with_signal_9(self):
        result = self.shell.eval("""
            const lines = []
            let closed = null
            const command = __BRIDGE_SHELL__.Command.create('cat')
            command.stdout.on('data', (line) => lines.push(line))
            command.on('close', (payload) => { closed = payload })
            const child = await command.spawn()
            const until = async (test) => {
              const deadline = Date.now() + 10000
              while (!test() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20))
            }
            await child.write('hello\\n')
            await child.write(new Uint8Array([104, 105, 10]))
            await until(() => lines.length === 2)
            const runningAfterInput = closed === null
            await child.kill()
            await until(() => closed !== null)
            const again = await Promise.all([child.kill(), child.write('late\\n')])
            return { pid: typeof child.pid, lines, runningAfterInput, closed, again }""")
        self.assertEqual(result, {"pid": "number", "lines": ["hello", "hi"], "runningAfterInput": True,
                                  "closed": {"code": None, "signal": 9}, "again": [None, None]})

    def test_open_hands_allowed_targets_to_the_opener(self):
        result = self.shell.eval("""
            const open = __BRIDGE_SHELL__.open
            const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e])
            return {
              mail: await settle(open('mailto:someone@example.com')),
              named: await settle(open('https://example.com/a b', 'GOOGLE CHROME')),
              file: await settle(open('/etc/hostname')),
              unknown: await settle(open('https://example.com/', 'notepad')),
            }""")
        self.assertEqual(result["mail"], ["ok", None])
        self.assertEqual(result["named"], ["ok", None])
        self.assertEqual(result["file"], ["error", json.dumps(
            "Scoped command argument at position 0 was found, but failed regex validation " + DEFAULT_OPEN_PATTERN)])
        self.assertEqual(result["unknown"], ["error", json.dumps(
            "invalid args `with` for command `open`: unknown program notepad")])
        # A named browser runs as its own program with the path as one argument.
        self.assertEqual(sorted(wait_for(lambda: len(self.opener.calls()) == 2 and self.opener.calls())),
                         ["google-chrome https://example.com/a b", "xdg-open mailto:someone@example.com"])

class LinkOpener(ShellTestCase):
    def setUp(self):
        self.opener = StandInOpener()
        self.addCleanup(shutil.rmtree, self.opener.dir, True)
        self.shell = self.start(url="index.html", config=shell_config(), env=self.opener.env())
        self.shell.wait_page_load("bridge://localhost")

    def test_new_window_links_go_to_the_opener_and_others_navigate(self):
        server = self.serve({"/next": page("")})
        next_url = server.url("/next")
        # A link that covers the whole page, clicked for real through the X server.
        self.shell.eval(f"""
            document.body.innerHTML = `
              <a id="external" target="_blank" href="https://example.com/docs"
                 style="position:fixed;inset:0;display:block"><span>open the docs</span></a>`
            window.clicks = 0
            document.addEventListener('click', () => window.clicks++)
            window.marker = 'still here'""")
        self.shell.click_center()
        self.assertEqual(wait_for(self.opener.calls), ["xdg-open https://example.com/docs"])
        self.assertEqual(self.shell.eval("return [window.marker, location.href, window.clicks]"),
                         ["still here", "bridge://localhost", 1])

        # The same link without the new-window target navigates as usual.
        mark = len(self.shell.lines)
        self.shell.eval(f"document.getElementById('external').removeAttribute('target');"
                        f"document.getElementById('external').href = {json.dumps(next_url)}")
        self.shell.click_center()
        self.shell.wait_page_load(next_url, start=mark)
        self.assertEqual(self.opener.calls(), ["xdg-open https://example.com/docs"])


class RemotePage(ShellTestCase):
    def test_remote_pages_run_nothing_unless_a_rule_admits_them(self):
        marker_dir = tempfile.mkdtemp(prefix="qb-marker-")
        self.addCleanup(shutil.rmtree, marker_dir, True)
        server = self.serve({"/": page("")})
        url = f"http://localhost:{server.port}/"
        rule = [{"domain": "localhost", "windows": ["main"], "plugins": ["shell"]}]
        cases = [
            ("no rule", None, json.dumps(f"Scope not defined for window `main` and URL `{url}`" + REFUSAL_POINTER)),
            ("admitted", rule, {"code": 0}),
        ]
        for name, remote_access, expected in cases:
            with self.subTest(name):
                marker = os.path.join(marker_dir, name.replace(" ", "-"))
                shell = self.start(url=url, config=shell_config(remote_access))
                shell.wait_page_load(url)
                result = shell.eval(f"""
                    return await __BRIDGE_SHELL__.Command.create('sh', ['-c', 'touch "$0"', {json.dumps(marker)}])
                      .execute().then((r) => ({{ code: r.code }}), (e) => e)""")
                self.assertEqual(result, expected)
                self.assertEqual(os.path.exists(marker), remote_access is not None)
                shell.stop()


class ShippedConfiguration(ShellTestCase):
    def test_every_program_and_open_is_refused(self):
        shell = self.start(url="index.html")
        shell.wait_page_load("bridge://localhost")
        result = shell.eval("""
            const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e])
            const { Command, Child, open } = __BRIDGE_SHELL__
            return {
              sh: await settle(Command.create('sh', ['-c', 'true']).execute()),
              cat: await settle(Command.create('cat').spawn()),
              sidecar: await settle(Command.sidecar('tool').execute()),
              open: await settle(open('https://example.com/')),
              write: await settle(new Child(4242).write('x')),
              kill: await settle(new Child(4242).kill()),
            }""")
        self.assertEqual(result["sh"], ["error", json.dumps(NOT_ALLOWED + "sh")])
        self.assertEqual(result["cat"], ["error", json.dumps(NOT_ALLOWED + "cat")])
        self.assertEqual(result["sidecar"], ["error", json.dumps("sidecar not configured under `bundle.externalBin`: tool")])
        self.assertEqual(result["open"][0], "error")
        self.assertEqual(result["write"], ["ok", None])
        self.assertEqual(result["kill"], ["ok", None])


if __name__ == "__main__":
    unittest.main()

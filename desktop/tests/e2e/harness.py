"""End-to-end harness: runs the test build of the shell (quillbeam-test) in a real window under
the X server of the test, drives it over its control channel and serves pages on loopback.

Every test gets a fresh HOME, so website data and application directories start empty."""
import http.server
import json
import os
import queue
import shutil
import socket
import stat
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("QUILLBEAM_TEST_BINARY", os.path.join(os.path.dirname(__file__), "../../../build/desktop/quillbeam-test"))
REFUSAL_POINTER = (
    ". Remote pages may call commands only when a rule of the remote access list admits their window and domain; "
    'see "Remote access rules" in the Quillbeam README (the security.remoteAccess setting).'
)


class ShellError(Exception):
    pass


class CollectedProcess:
    """A child process (`self.proc`, text mode, standard output and error piped) whose output
    lines are collected as they arrive."""

    def _collect_lines(self):
        self.lines = []
        self.stderr_lines = []
        self._stdout_ended = False
        self._cond = threading.Condition()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr_lines), daemon=True).start()

    def _read(self, stream, sink):
        for line in stream:
            with self._cond:
                sink.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            if sink is self.lines:
                self._stdout_ended = True
            self._cond.notify_all()

    def wait_line(self, predicate, timeout=30, start=0):
        """Waits for a printed line for which predicate(line) holds, or that starts with
        predicate when it is a string; returns it."""
        if isinstance(predicate, str):
            prefix = predicate
            predicate = lambda line: line.startswith(prefix)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines[start:]:
                    if predicate(line):
                        return line
                remaining = deadline - time.monotonic()
                # Output can outlive the process: its last lines may still be on their way, and
                # an instance it relaunched writes to the same stream.
                if remaining <= 0 or (self.proc.poll() is not None and self._stdout_ended):
                    raise ShellError(f"no matching line; stdout={self.lines[-20:]} stderr={self.stderr_lines[-20:]}")
                self._cond.wait(min(remaining, 0.2))


class ControlledProcess(CollectedProcess):
    """A collected process that takes control lines on standard input (`self.proc.stdin` piped):
    eval() runs an async function body in a window's main frame and returns its settled value."""

    _next_id = 0

    def send(self, command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()

    def eval(self, body, timeout=30, window="main"):
        self._next_id += 1
        request_id = self._next_id
        mark = len(self.lines)
        self.send({"id": request_id, "eval": body, "window": window})
        line = self.wait_line(lambda l: l.startswith(f"QB-RESULT {request_id} "), timeout, mark)
        answer = json.loads(line.split(" ", 2)[2])
        if "error" in answer:
            raise ShellError(answer["error"])
        return answer["ok"]


class RecordingProgram:
    """An executable that appends one line per call to a log file: its arguments, after its own
    name when `with_name` is set. Programs may share one log."""

    def __init__(self, path, log=None, with_name=False):
        self.path = path
        self.log = log or path + ".log"
        line = '"%s %s\\n" "${0##*/}" "$*"' if with_name else '"%s\\n" "$*"'
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\nprintf {line} >> "{self.log}"\n')
        os.chmod(path, stat.S_IRWXU)

    def calls(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class Shell(ControlledProcess):
    """One running shell. Lines it prints are collected; eval() runs an async function body in a
    window's main frame and returns its settled value."""

    def __init__(self, url=None, config=None, env=None, args=(), home=None):
        self.home = home or tempfile.mkdtemp(prefix="qb-home-")
        self._own_home = home is None
        environment = dict(os.environ)
        environment["HOME"] = self.home
        environment.pop("TMPDIR", None)
        if url is not None:
            environment["QUILLBEAM_TEST_URL"] = url
        if config is not None:
            path = os.path.join(self.home, "test-config.json")
            with open(path, "w") as f:
                json.dump(config, f)
            environment["QUILLBEAM_TEST_CONFIG"] = path
        environment.update(env or {})
        self.proc = subprocess.Popen(
            [BINARY, *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=environment,
            text=True,
            bufsize=1,
        )
        self._collect_lines()

    def wait_ready(self, timeout=30):
        self.wait_line("QB-READY", timeout)

    def wait_page_load(self, url_prefix, timeout=30, start=0):
        return self.wait_line(lambda l: l.startswith("QB-PAGE-LOAD ") and l.split(" ", 2)[2].startswith(url_prefix), timeout, start)

    def reports(self):
        with self._cond:
            return [json.loads(l[len("QB-REPORT "):]) for l in self.lines if l.startswith("QB-REPORT ")]

    def close_window(self, label="main"):
        self.send({"close": label})

    def x_window(self, timeout=20):
        """The X window id of the shell's top-level window."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                                   capture_output=True, text=True)
            ids = found.stdout.split()
            if ids:
                return ids[-1]
            time.sleep(0.2)
        raise ShellError("no visible window")

    def key(self, combo):
        window = self.x_window()
        # Without a window manager, focus the window directly and type through XTEST: the
        # toolkit ignores synthetic key events sent to a window.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", combo], check=True)

    def click_center(self):
        """A real left click (XTEST) in the middle of the top-level window."""
        window = self.x_window()
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  capture_output=True, text=True, check=True).stdout
        values = dict(line.split("=") for line in geometry.split())
        subprocess.run(["xdotool", "mousemove", "--sync", "--window", window,
                        str(int(values["WIDTH"]) // 2), str(int(values["HEIGHT"]) // 2), "click", "1"], check=True)

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise ShellError(f"still running; stdout={self.lines[-20:]} stderr={self.stderr_lines[-20:]}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except Exception:
                pass
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)


class PageServer:
    """Serves a dictionary of path -> (content type, body) on loopback over HTTP or HTTPS."""

    def __init__(self, pages, tls=False, host="127.0.0.1"):
        self.pages = dict(pages)
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                page = server.pages.get(self.path.split("?")[0])
                if page is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                content_type, body = page
                data = body.encode() if isinstance(body, str) else body
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.httpd.daemon_threads = True
        self.tls = tls
        self.host_name = "localhost" if tls else host
        if tls:
            self.cert_dir = tempfile.mkdtemp(prefix="qb-cert-")
            self.cert, self.key = make_certificate(self.cert_dir, self.host_name)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.cert, self.key)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path="/", host=None):
        return f"{'https' if self.tls else 'http'}://{host or self.host_name}:{self.port}{path}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def make_certificate(directory, host):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={host}",
         "-addext", f"subjectAltName=DNS:{host},IP:127.0.0.1", "-keyout", key, "-out", cert],
        check=True, capture_output=True)
    return cert, key


def page(body_script="", head=""):
    return ("text/html", f"<!doctype html><html><head><meta charset='utf-8'>{head}</head><body><script>{body_script}</script></body></html>")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ShellTestCase(unittest.TestCase):
    """Starts shells and servers and always stops them."""

    def start(self, **kwargs):
        shell = Shell(**kwargs)
        self.addCleanup(shell.stop)
        return shell

    def serve(self, pages, tls=False):
        server = PageServer(pages, tls=tls)
        self.addCleanup(server.close)
        return server

    def tls_env(self, server):
        return {"QUILLBEAM_TEST_TLS_CERT": server.cert, "QUILLBEAM_TEST_TLS_HOST": f"{server.host_name},127.0.0.1"}


def shipped_config():
    """The shipped configuration document, to adjust per test."""
    with open(os.path.join(os.path.dirname(__file__), "../../config/quillbeam.json")) as f:
        return json.load(f)


def process_memory_kb(pid):
    """Memory of one process in kB: its proportional set size (Pss) when the kernel reports it,
    else its resident set size (VmRSS)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise ShellError(f"no memory figures for process {pid}")


def child_pids(pid):
    """The direct children of a process (all its threads' children)."""
    children = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children.extend(int(c) for c in f.read().split())
    except OSError:
        pass
    return children


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def wait_until(condition, timeout, interval=0.1, what="condition"):
    """Polls condition() until it returns a true value, which is returned; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise ShellError(f"timed out waiting for {what}")
        time.sleep(interval)


PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../peers")


class NodePeer:
    """A node.js test peer (Debian's node-ws on NODE_PATH) that prints "PORT <n>" once listening."""

    def __init__(self, script, timeout=20):
        environment = dict(os.environ)
        environment["NODE_PATH"] = "/usr/share/nodejs"
        self.proc = subprocess.Popen(["node", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=environment, text=True)
        found = queue.Queue()
        threading.Thread(target=lambda: found.put(self.proc.stdout.readline()), daemon=True).start()
        try:
            line = found.get(timeout=timeout)
        except queue.Empty:
            line = ""
        if not line.startswith("PORT "):
            self.stop()
            raise ShellError(f"peer {script} did not start: {line!r}")
        self.port = int(line.split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(10)
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()

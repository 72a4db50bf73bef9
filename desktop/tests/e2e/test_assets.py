"""The local file protocol (asset://localhost) in the real web view: images from the asset scope
on the application's page, and statuses, ranges and refusals seen from a page served by the
protocol itself (same origin, so refusals without headers stay readable)."""
import json
import os
import re
import shutil
import struct
import tempfile
import unittest
import urllib.parse
import zlib

from harness import Shell, ShellTestCase, shipped_config

SIZE = 4000


def png(width, height):
    """A valid RGB PNG of the given size, all grey."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x80" * (3 * width) for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class Files:
    """A scope folder with an image, a 4000-byte data file and a page, and a file outside it."""

    def __init__(self, add_cleanup):
        self.root = tempfile.mkdtemp(prefix="qb-assets-")
        add_cleanup(shutil.rmtree, self.root, True)
        self.scope = os.path.join(self.root, "scope")
        self.outside = os.path.join(self.root, "outside")
        os.makedirs(os.path.join(self.scope, "sub"))
        os.makedirs(self.outside)
        self.data = bytes(i % 251 for i in range(SIZE))
        files = {
            os.path.join(self.scope, "image.png"): png(3, 2),
            os.path.join(self.scope, "png-named.txt"): png(1, 1),
            os.path.join(self.scope, "data.bin"): self.data,
            os.path.join(self.scope, "a..b.txt"): b"two dots",
            os.path.join(self.scope, "page.html"): b"<!doctype html><html><body>asset page</body></html>",
            os.path.join(self.outside, "image.png"): png(3, 2),
        }
        for path, body in files.items():
            with open(path, "wb") as f:
                f.write(body)

    def in_scope(self, name):
        return os.path.join(self.scope, name)

    def config(self):
        config = shipped_config()
        config["security"]["assetProtocol"]["scope"] = [self.scope + "/**"]
        return config

    def page_url(self):
        return "asset://localhost/" + urllib.parse.quote(self.in_scope("page.html"), safe="")


FETCH = """
    const out = {}
    for (const [name, path, range] of %s) {
      const r = await fetch(__BRIDGE__.bridge.convertFileSrc(path), range === null ? {} : { headers: { Range: range } })
      const body = new Uint8Array(await r.arrayBuffer())
      out[name] = { status: r.status, headers: Object.fromEntries(r.headers), body: Array.from(body, (b) => String.fromCharCode(b)).join('') }
    }
    return out"""


def fetch_all(shell, requests):
    return shell.eval(FETCH % json.dumps(requests))


class ScopedFiles(ShellTestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = Files(cls.addClassCleanup)
        cls.shell = Shell(url=cls.files.page_url(), config=cls.files.config())
        cls.addClassCleanup(cls.shell.stop)
        cls.shell.wait_page_load("asset://localhost/")

    def latin1(self, data):
        return data.decode("latin1")

    def test_whole_files_single_ranges_and_refusals(self):
        f = self.files
        data = self.files.data
        origin = "asset://localhost"
        cases = [
            # name, path, range header, status, headers that must be present, body
            ("whole", f.in_scope("data.bin"), None, 200,
             {"content-length": str(SIZE), "access-control-allow-origin": origin}, data),
            ("first ten", f.in_scope("data.bin"), "bytes=0-9", 206,
             {"content-range": f"bytes 0-9/{SIZE}", "content-length": "10", "accept-ranges": "bytes"}, data[:10]),
            ("last 500", f.in_scope("data.bin"), "bytes=-500", 206,
             {"content-range": f"bytes 3500-3999/{SIZE}"}, data[-500:]),
            ("past the end", f.in_scope("data.bin"), "bytes=5000-", 416, {"content-range": f"bytes */{SIZE}"}, b""),
            ("backwards", f.in_scope("data.bin"), "bytes=100-50", 416, {"content-range": f"bytes */{SIZE}"}, b""),
            ("sniffed", f.in_scope("png-named.txt"), None, 200, {"content-type": "image/png"}, png(1, 1)),
            ("two dots in a name", f.in_scope("a..b.txt"), None, 200, {}, b"two dots"),
            ("missing", f.in_scope("missing.bin"), None, 400, {"content-type": "text/plain"},
             b"No such file or directory (os error 2)"),
            ("outside", os.path.join(f.outside, "image.png"), None, 403, {}, b""),
            # The scope admits the resolved path, but a parent component is refused as such.
            ("parent component", f.in_scope("sub/../data.bin"), None, 403, {}, b""),
        ]
        result = fetch_all(self.shell, [[name, path, header] for name, path, header, *_ in cases])
        for name, _, _, status, headers, body in cases:
            with self.subTest(name):
                got = result[name]
                self.assertEqual(got["status"], status)
                for key, value in headers.items():
                    self.assertEqual(got["headers"].get(key), value, key)
                if status == 403:
                    self.assertEqual(got["headers"], {})
                self.assertEqual(got["body"], self.latin1(body))

    def test_two_ranges_make_a_multipart_body(self):
        got = fetch_all(self.shell, [["two", self.files.in_scope("data.bin"), "bytes=0-0,10-19"]])["two"]
        self.assertEqual(got["status"], 206)
        content_type = got["headers"]["content-type"]
        boundary = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{30,60})", content_type).group(1)
        data = self.latin1(self.files.data)
        part = "\r\n--{b}\r\ncontent-type: application/octet-stream\r\ncontent-range: bytes {r}/{n}\r\n\r\n{body}"
        expected = (part.format(b=boundary, r="0-0", n=SIZE, body=data[0:1])
                    + part.format(b=boundary, r="10-19", n=SIZE, body=data[10:20])
                    + f"\r\n--{boundary}--\r\n")
        self.assertEqual(got["body"], expected)


LOAD_IMAGES = """
    const load = (path) => new Promise((resolve) => {
      const img = document.createElement('img')
      img.onload = () => resolve(img.naturalWidth + 'x' + img.naturalHeight)
      img.onerror = () => resolve('error')
      img.src = __BRIDGE__.bridge.convertFileSrc(path)
      document.body.appendChild(img)
    })
    const out = []
    for (const path of %s) out.push(await load(path))
    return out"""


class ApplicationPage(ShellTestCase):
    def test_images_load_from_the_scope_only(self):
        files = Files(self.addCleanup)
        shell = self.start(url="index.html", config=files.config())
        shell.wait_page_load("bridge://localhost")
        paths = [files.in_scope("image.png"), os.path.join(files.outside, "image.png")]
        self.assertEqual(shell.eval(LOAD_IMAGES % json.dumps(paths)), ["3x2", "error"])
        # Cross-origin from the application's page: readable because the answer names its origin.
        whole = shell.eval(f"""
            const r = await fetch(__BRIDGE__.bridge.convertFileSrc({json.dumps(files.in_scope("data.bin"))}))
            return [r.status, (await r.arrayBuffer()).byteLength]""")
        self.assertEqual(whole, [200, SIZE])


class ShippedConfiguration(ShellTestCase):
    def test_every_file_is_refused(self):
        files = Files(self.addCleanup)
        shell = self.start(url=files.page_url())
        shell.wait_page_load("asset://localhost/")
        requests = [[name, files.in_scope(name), None] for name in ("page.html", "image.png", "data.bin")]
        requests.append(["range", files.in_scope("data.bin"), "bytes=0-9"])
        result = fetch_all(shell, requests)
        self.assertEqual({name: got["status"] for name, got in result.items()},
                         {"page.html": 403, "image.png": 403, "data.bin": 403, "range": 403})
        self.assertEqual(shell.eval(LOAD_IMAGES % json.dumps([files.in_scope("image.png")])), ["error"])


if __name__ == "__main__":
    unittest.main()

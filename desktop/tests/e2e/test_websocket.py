"""The WebSocket client in the real web view, against a node-ws peer on loopback: messages both
ways, pings, closing from either side, and the failure texts a page sees."""
import json
import os
import unittest

from harness import PEERS, NodePeer, Shell, ShellTestCase, free_port

PEER = os.path.join(PEERS, "websocket/ws_peer.js")

# Page helpers: `settle` turns a promise into ["ok", value] or ["error", reason]; `until` polls a
# condition for at most ten seconds.
HELPERS = """
    const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e instanceof Error ? e.message : e])
    const until = async (test) => {
      const deadline = Date.now() + 10000
      while (!test() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20))
      return test()
    }
"""


class LocalPage(ShellTestCase):
    @classmethod
    def setUpClass(cls):
        peer = NodePeer(PEER)
        cls.addClassCleanup(peer.stop)
        cls.port = peer.port
        cls.url = f"ws://127.0.0.1:{cls.port}/"
        cls.shell = Shell(url="index.html")
        cls.addClassCleanup(cls.shell.stop)
        cls.shell.wait_page_load("bridge://localhost")

    def test_messages_echo_and_pings_are_answered(self):
        result = self.shell.eval(HELPERS + f"""
            const got = []
            const ws = await __BRIDGE_WEBSOCKET__.connect({json.dumps(self.url)})
            ws.addListener((m) => got.push(m))
            await ws.send('hello')
            await ws.send([0, 1, 255])
            await ws.send({{ type: 'Binary', data: [7] }})
            await ws.send('ping:abc')
            await until(() => got.length >= 5)
            const invalid = await settle(ws.send(5))
            return {{ id: typeof ws.id, got, invalid }}""")
        self.assertEqual(result["id"], "number")
        self.assertEqual(result["got"], [
            {"type": "Text", "data": "hello"},
            {"type": "Binary", "data": [0, 1, 255]},
            {"type": "Binary", "data": [7]},
            {"type": "Ping", "data": [97, 98, 99]},
            # The peer reports the pong that answered its ping.
            {"type": "Text", "data": "pong:abc"},
        ])
        self.assertEqual(result["invalid"], ["error",
            "invalid `message` type, expected a `{ type: string, data: any }` object, a string or a numeric array"])

    def test_closing_from_either_side_ends_sends(self):
        result = self.shell.eval(HELPERS + f"""
            const out = {{}}
            for (const side of ['page', 'peer']) {{
              const got = []
              const ws = await __BRIDGE_WEBSOCKET__.connect({json.dumps(self.url)})
              ws.addListener((m) => got.push(m))
              if (side === 'page') await ws.disconnect()
              else await ws.send('close-me')
              await until(() => got.some((m) => m.type === 'Close'))
              out[side] = {{ got, after: await settle(ws.send('late')), notFound: 'connection not found for the given id: ' + ws.id }}
            }}
            return out""")
        cases = [
            ("page", {"code": 1000, "reason": "Disconnected by client"}),
            ("peer", {"code": 1000, "reason": ""}),
        ]
        for side, close in cases:
            with self.subTest(side):
                got = result[side]
                self.assertEqual(got["got"], [{"type": "Close", "data": close}])
                self.assertEqual(got["after"], ["error", json.dumps(got["notFound"])])

    def test_connect_failures(self):
        closed_port = free_port()
        cases = [
            (f"wss://127.0.0.1:{self.port}/", lambda e: e == "URL error: TLS support not compiled in"),
            (f"ws://127.0.0.1:{closed_port}/", lambda e: e.startswith("IO error: ") and "refused" in e),
            (f"ws://127.0.0.1:{self.port}/404", lambda e: e == "HTTP error: 404 Not Found"),
        ]
        urls = [url for url, _ in cases]
        result = self.shell.eval(HELPERS + f"""
            const out = []
            for (const url of {json.dumps(urls)}) out.push(await settle(__BRIDGE_WEBSOCKET__.connect(url)))
            return out""")
        for (url, check), (outcome, error) in zip(cases, result):
            with self.subTest(url):
                self.assertEqual(outcome, "error")
                text = json.loads(error)
                self.assertTrue(check(text), text)


if __name__ == "__main__":
    unittest.main()

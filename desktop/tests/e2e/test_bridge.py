"""The page bridge in the real web view: globals, both transports, routing, the remote-origin
rules, callbacks, sub-frames and channels."""
import json
import time
import unittest

from harness import REFUSAL_POINTER, ShellTestCase, page, shipped_config


def refused(label, url):
    return json.dumps(f"Scope not defined for window `{label}` and URL `{url}`" + REFUSAL_POINTER)


class LocalPage(ShellTestCase):
    def setUp(self):
        self.shell = self.start(url="index.html")
        self.shell.wait_page_load("bridge://localhost")

    def test_commands_over_the_ipc_scheme(self):
        result = self.shell.eval("""
            const out = {}
            out.normalize = await __BRIDGE_INVOKE__('plugin:path|normalize', { path: 'a/./b/../c' })
            out.library = await __BRIDGE__.path.join('a', '/b')
            out.sep = __BRIDGE__.path.sep()
            for (const cmd of ['plugin:nosuch|x', 'plugin:path', 'hello', 'plugin:path|nope'])
              out[cmd] = await __BRIDGE_INVOKE__(cmd, {}).then(() => 'resolved', (e) => e)
            out.badArgs = await __BRIDGE_INVOKE__('plugin:path|normalize', { path: 5 }).catch((e) => e)
            return out""")
        self.assertEqual(result["normalize"], "a/c")
        self.assertEqual(result["library"], "a/b")
        self.assertEqual(result["sep"], "/")
        self.assertEqual(result["plugin:nosuch|x"], json.dumps("plugin nosuch not found"))
        self.assertEqual(result["plugin:path"], json.dumps("Command  not found"))
        self.assertEqual(result["hello"], json.dumps("Command hello not found"))
        self.assertEqual(result["plugin:path|nope"], json.dumps("Command nope not found"))
        self.assertEqual(result["badArgs"],
                         json.dumps("invalid args `path` for command `normalize`: invalid type: integer `5`, expected a string"))

    def test_globals_and_their_descriptors(self):
        result = self.shell.eval("""
            const d = (name) => { const p = Object.getOwnPropertyDescriptor(window, name); return p && [p.writable, p.enumerable, p.configurable] }
            return {
              ipc: d('ipc'), post: d('__BRIDGE_POST_MESSAGE__'), meta: __BRIDGE_METADATA__, pattern: __BRIDGE_PATTERN__,
              patternFrozen: Object.isFrozen(__BRIDGE_PATTERN__), ipcFrozen: Object.isFrozen(window.__BRIDGE_IPC__),
              invokeWritable: d('__BRIDGE_INVOKE__')[0], namespaces: Object.keys(__BRIDGE__),
              bridgeMembers: Object.keys(__BRIDGE__.bridge).sort(), eventMembers: Object.keys(__BRIDGE__.event).sort(),
              shell: typeof __BRIDGE_SHELL__, process: typeof __BRIDGE_PROCESS__, websocket: typeof __BRIDGE_WEBSOCKET__,
              protoWritable: Object.getOwnPropertyDescriptor(Object.prototype, 'toString').writable,
              fileSrc: __BRIDGE__.bridge.convertFileSrc('/a b/c.png'),
            }""")
        self.assertEqual(result["ipc"], [False, False, False])
        self.assertEqual(result["post"], [False, False, False])
        self.assertEqual(result["meta"], {"__windows": [{"label": "main"}], "__currentWindow": {"label": "main"}})
        self.assertEqual(result["pattern"], {"pattern": "brownfield"})
        self.assertTrue(result["patternFrozen"] and result["ipcFrozen"] and result["invokeWritable"])
        self.assertEqual(result["namespaces"][:4], ["bridge", "invoke", "event", "path"])
        self.assertEqual(result["bridgeMembers"],
                         ["Channel", "PluginListener", "addPluginListener", "convertFileSrc", "invoke", "transformCallback"])
        self.assertEqual(result["eventMembers"], ["BridgeEvent", "emit", "listen", "once"])
        self.assertEqual([result["shell"], result["process"], result["websocket"]], ["object", "object", "function"])
        self.assertTrue(result["protoWritable"])
        self.assertEqual(result["fileSrc"], "asset://localhost/%2Fa%20b%2Fc.png")

    def test_once_callbacks_delete_themselves(self):
        result = self.shell.eval("""
            let calls = 0
            const id = __BRIDGE__.transformCallback(() => ++calls, true)
            const first = window['_' + id]('x')
            return { first, gone: !(('_' + id) in window), calls }""")
        self.assertEqual(result, {"first": 1, "gone": True, "calls": 1})

    def test_callback_ids_in_use_are_drawn_again(self):
        result = self.shell.eval("""
            const draws = [77, 77, 78]
            crypto.getRandomValues = (array) => { array[0] = draws.shift(); return array }
            const first = __BRIDGE__.transformCallback(() => 'first'), second = __BRIDGE__.transformCallback(() => 'second')
            delete crypto.getRandomValues
            return [first, second, window['_' + first](), window['_' + second]()]""")
        self.assertEqual(result, [77, 78, "first", "second"])

    def test_malformed_ipc_requests(self):
        result = self.shell.eval("""
            const ask = async (init, path = 'x') => { const r = await fetch('ipc://localhost/' + path, init);
              return [r.status, await r.text()] }
            const headers = { 'Content-Type': 'application/json', 'Bridge-Callback': '1', 'Bridge-Error': '2' }
            return {
              get: await ask({ method: 'GET' }),
              noError: await ask({ method: 'POST', body: '{}', headers: { 'Bridge-Callback': '1' } }),
              badCallback: await ask({ method: 'POST', body: '{}', headers: { ...headers, 'Bridge-Callback': 'x1' } }),
              badType: await ask({ method: 'POST', body: '{}', headers: { ...headers, 'Content-Type': 'text/plain' } }),
              badJson: await ask({ method: 'POST', body: '{', headers }),
              options: await ask({ method: 'OPTIONS' }),
            }""")
        self.assertEqual(result["get"], [405, "only POST and OPTIONS are allowed"])
        self.assertEqual(result["noError"], [400, "missing Bridge-Error header"])
        self.assertEqual(result["badCallback"], [400, "Bridge callback header value must be a numeric string"])
        self.assertEqual(result["badType"], [400, "content type text/plain is not implemented"])
        self.assertEqual(result["badJson"][0], 400)
        self.assertEqual(result["options"], [200, ""])

    def test_sub_frames_get_the_bridge_and_their_own_page_load(self):
        mark = len(self.shell.lines)
        result = self.shell.eval("""
            const frame = document.createElement('iframe')
            frame.src = 'bridge://localhost/sub-frame'
            await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame) })
            const w = frame.contentWindow
            return [typeof w.__BRIDGE_INVOKE__, await w.__BRIDGE_INVOKE__('plugin:path|normalize', { path: 'x/../y' })]""")
        self.assertEqual(result, ["function", "y"])
        self.shell.wait_page_load("bridge://localhost/sub-frame", start=mark)

    def test_channel_delivers_every_message_in_order(self):
        result = self.shell.eval("""
            const got = []
            const channel = new __BRIDGE__.bridge.Channel()
            channel.onmessage = (m) => got.push(m.i)
            const sent = await __BRIDGE_INVOKE__('plugin:test|stream', { count: 10000, onMessage: channel })
            const deadline = Date.now() + 20000
            while (got.length < sent && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20))
            return { sent, count: got.length, ordered: got.every((v, i) => v === i) }""", timeout=60)
        self.assertEqual(result, {"sent": 10000, "count": 10000, "ordered": True})

    def test_a_throwing_channel_handler_misses_nothing_after_it(self):
        result = self.shell.eval("""
            const got = [], reported = []
            window.addEventListener('error', (e) => { reported.push(String(e.error)); e.preventDefault() })
            const channel = new __BRIDGE__.bridge.Channel()
            channel.onmessage = (m) => { got.push(m.i); if (m.i % 100 === 7) throw new Error('bad ' + m.i) }
            const sent = await __BRIDGE_INVOKE__('plugin:test|stream', { count: 1000, onMessage: channel })
            const deadline = Date.now() + 20000
            while (got.length < sent && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20))
            return { count: got.length, ordered: got.every((v, i) => v === i), reported: reported.length, first: reported[0] }""", timeout=60)
        self.assertEqual(result, {"count": 1000, "ordered": True, "reported": 10, "first": "Error: bad 7"})

    def test_byte_channel_messages_arrive_as_array_buffers_in_order(self):
        result = self.shell.eval("""
            const got = []
            const channel = new __BRIDGE__.bridge.Channel()
            channel.onmessage = (m) => got.push(new Uint8Array(m)[0])
            const sent = await __BRIDGE_INVOKE__('plugin:test|stream', { count: 300, bytes: true, onMessage: channel })
            const deadline = Date.now() + 20000
            while (got.length < sent && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20))
            return { sent, ordered: got.length === sent && got.every((v, i) => v === i % 256) }""", timeout=60)
        self.assertEqual(result, {"sent": 300, "ordered": True})


class RemotePage(ShellTestCase):
    PAGE = page("window.ready = true")

    def start_admitted_https(self, routes):
        """A shell on the HTTPS page "/" of `routes`, served on loopback, whose rule admits the
        test and path capabilities; returns the server and the shell."""
        server = self.serve(routes, tls=True)
        config = shipped_config()
        config["security"]["remoteAccess"] = [{"scheme": "https", "domain": "localhost", "windows": ["main"],
                                               "plugins": ["test", "path"]}]
        shell = self.start(url=server.url("/"), config=config, env=self.tls_env(server))
        shell.wait_page_load(server.url("/"))
        return server, shell

    def test_shipped_rules_refuse_every_command_but_the_page_load(self):
        server = self.serve({"/": self.PAGE})
        shell = self.start(url=server.url("/"))
        shell.wait_page_load(server.url("/"))
        result = shell.eval("return await __BRIDGE_INVOKE__('plugin:path|normalize', { path: 'a' }).catch((e) => e)")
        self.assertEqual(result, refused("main", server.url("/")))

    def test_a_rule_admits_its_capabilities_only(self):
        server = self.serve({"/": self.PAGE})
        config = shipped_config()
        config["security"]["remoteAccess"] = [{"domain": "localhost", "windows": ["main"], "plugins": ["path"]}]
        url = f"http://localhost:{server.port}/"
        shell = self.start(url=url, config=config)
        shell.wait_page_load(url)
        result = shell.eval("""
            return {
              path: await __BRIDGE_INVOKE__('plugin:path|normalize', { path: 'a/b/..' }),
              test: await __BRIDGE_INVOKE__('plugin:test|report', {}).catch((e) => e),
              event: await __BRIDGE_INVOKE__('plugin:event|emit', { event: 'x' }).catch((e) => e),
            }""")
        self.assertEqual(result, {"path": "a", "test": json.dumps("Not allowed by the scope"),
                                  "event": json.dumps("Not allowed by the scope")})

    def test_https_pages_use_the_message_port_and_are_refused_too(self):
        server = self.serve({"/": self.PAGE}, tls=True)
        shell = self.start(url=server.url("/"), env=self.tls_env(server))
        shell.wait_page_load(server.url("/"))
        result = shell.eval("return await __BRIDGE_INVOKE__('plugin:path|normalize', { path: 'a' }).catch((e) => e)")
        # The script-message transport hands the error value itself, not its JSON text.
        self.assertEqual(result, json.loads(refused("main", server.url("/"))))

    def test_script_message_answers_small_large_and_unclaimed(self):
        _, shell = self.start_admitted_https({"/": self.PAGE})
        # Objects over 10240 bytes travel through JSON.parse, quotes and backslashes intact; an
        # answer whose callback is gone only warns.
        result = shell.eval("""
            const big = { text: "it's a \\\\ path " + 'y'.repeat(20000), list: [1, 'two', null] }
            const echoed = await __BRIDGE_INVOKE__('plugin:test|echo', big)
            const warnings = []
            console.warn = (message) => warnings.push(String(message))
            window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:path|normalize', callback: 4242, error: 4243, payload: { path: 'a' } }))
            const deadline = Date.now() + 10000
            while (!warnings.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20))
            return { same: JSON.stringify(echoed) === JSON.stringify(big), small: await __BRIDGE_INVOKE__('plugin:path|normalize', { path: 'a/./b' }), warnings }""")
        self.assertEqual(result, {"same": True, "small": "a/b", "warnings": [
            "[Quillbeam] Couldn't find callback id 4242. This might happen when the page is reloaded while a "
            "native asynchronous operation is running."]})

    def test_admitted_https_page_receives_channel_messages_in_order(self):
        report = "addEventListener('message', () => __BRIDGE_INVOKE__('plugin:test|report', { from: location.search.slice(1) }))"
        server, shell = self.start_admitted_https({"/": self.PAGE, "/frame.html": page(report)})
        result = shell.eval("""
            const got = []
            const channel = new __BRIDGE__.bridge.Channel()
            channel.onmessage = (m) => got.push(m.i)
            const sent = await __BRIDGE_INVOKE__('plugin:test|stream', { count: 10000, onMessage: channel })
            const deadline = Date.now() + 20000
            while (got.length < sent && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20))
            return { sent, count: got.length, ordered: got.every((v, i) => v === i) }""", timeout=60)
        self.assertEqual(result, {"sent": 10000, "count": 10000, "ordered": True})
        # Frames post over the message port too. A same-origin frame acts for the page; a
        # cross-origin frame speaks for itself, and its host is an address, which no rule admits:
        # its report never runs.
        mark = len(shell.lines)
        shell.eval(f"""
            for (const url of [{json.dumps(server.url('/frame.html?same'))}, {json.dumps(server.url('/frame.html?cross', host='127.0.0.1'))}]) {{
              const frame = document.createElement('iframe')
              frame.src = url
              await new Promise((resolve) => {{ frame.onload = resolve; document.body.appendChild(frame) }})
              frame.contentWindow.postMessage('go', '*')
            }}""")
        shell.wait_page_load(server.url("/frame.html?cross", host="127.0.0.1"), start=mark)
        shell.wait_line(lambda l: l.startswith("QB-REPORT ") and "same" in l, start=mark)
        time.sleep(1)
        self.assertEqual([r for r in shell.reports() if r.get("from") == "cross"], [])

    def test_cross_origin_frame_in_a_local_page_is_judged_by_its_own_origin(self):
        frame_script = """
            __BRIDGE_INVOKE__('plugin:path|normalize', { path: 'a' })
              .then((v) => parent.postMessage({ ok: v }, '*'), (e) => parent.postMessage({ error: e }, '*'))"""
        server = self.serve({"/frame.html": page(frame_script)})
        shell = self.start(url="index.html")
        shell.wait_page_load("bridge://localhost")
        result = shell.eval(f"""
            const answer = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data)))
            const frame = document.createElement('iframe')
            frame.src = {json.dumps(server.url('/frame.html'))}
            document.body.appendChild(frame)
            return await answer""")
        origin = server.url("")
        self.assertEqual(result, {"error": refused("main", origin)})


if __name__ == "__main__":
    unittest.main()

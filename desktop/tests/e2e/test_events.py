"""Events in the real web view: listeners, emits, window events and close prevention."""
import json
import subprocess
import time
import unittest

from harness import ShellTestCase


class Events(ShellTestCase):
    def setUp(self):
        self.shell = self.start(url="index.html")
        self.shell.wait_page_load("bridge://localhost")

    def test_listeners_order_targets_and_once(self):
        result = self.shell.eval("""
            const { listen, once, emit } = __BRIDGE__.event
            const calls = []
            await listen('ping', () => calls.push('first'))
            await listen('ping', (e) => calls.push('second:' + e.windowLabel + ':' + JSON.stringify(e.payload)))
            await listen('ping', () => calls.push('other-target'), { target: 'other' })
            await once('ping', () => calls.push('once'))
            await emit('ping', { n: 1 })
            await emit('ping', { n: 2 })
            await new Promise((r) => setTimeout(r, 200))
            return calls""")
        # Last registered first; a listener targeted at another window does not hear this
        # window's emits, and `once` hears only the first.
        self.assertEqual(result, ["once", 'second:main:{"n":1}', "first", 'second:main:{"n":2}', "first"])

    def test_unlisten_and_name_rules(self):
        result = self.shell.eval("""
            const { listen, emit } = __BRIDGE__.event
            const out = {}
            let heard = 0
            const stop = await listen('a:b/c-d_e', () => heard++)
            await emit('a:b/c-d_e')
            await stop()
            await emit('a:b/c-d_e')
            await new Promise((r) => setTimeout(r, 100))
            out.heard = heard
            for (const name of ['é', '', 'with space', 'full.stop'])
              out[name] = await emit(name).then(() => 'ok', (e) => e)
            out.label = await emit('x', null, { target: 'bad label' }).catch((e) => e)
            return out""")
        self.assertEqual(result["heard"], 1)
        self.assertEqual(result["é"], "ok")
        self.assertEqual(result[""], "ok")
        rule = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."
        for name in ("with space", "full.stop"):
            self.assertEqual(result[name], json.dumps(f"invalid args `event` for command `emit`: {rule}"))
        self.assertEqual(result["label"], json.dumps(
            "invalid args `windowLabel` for command `emit`: Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`."))

    def test_window_events_reach_listeners_with_physical_sizes(self):
        self.shell.eval("""
            window.seen = []
            const { listen, BridgeEvent } = __BRIDGE__.event
            await listen(BridgeEvent.WINDOW_RESIZED, (e) => window.seen.push(e.payload))
            await listen(BridgeEvent.WINDOW_RESIZED, () => window.seen.push('targeted elsewhere'), { target: 'other' })""")
        window = self.shell.x_window()
        subprocess.run(["xdotool", "windowsize", "--sync", window, "1000", "700"], capture_output=True)
        deadline = time.monotonic() + 10
        seen = []
        while time.monotonic() < deadline:
            seen = self.shell.eval("return window.seen")
            if seen:
                break
            time.sleep(0.2)
        self.assertTrue(seen, "no resize event")
        self.assertNotIn("targeted elsewhere", seen)
        page = self.shell.eval("return { w: innerWidth, ratio: devicePixelRatio }")
        last = seen[-1]
        self.assertEqual(set(last), {"width", "height"})
        # Physical pixels: the page's CSS width times the scale factor.
        self.assertEqual(last["width"], round(page["w"] * page["ratio"]))
        self.assertLess(last["width"], 1200 * page["ratio"])

    def test_a_global_close_listener_keeps_the_window_open(self):
        self.shell.eval("""
            window.closeRequests = 0
            await __BRIDGE__.event.listen('bridge://close-requested', () => window.closeRequests++)""")
        self.shell.key("ctrl+w")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.shell.eval("return window.closeRequests") == 0:
            time.sleep(0.2)
        self.assertEqual(self.shell.eval("return window.closeRequests"), 1)
        self.assertIsNone(self.shell.proc.poll())

    def test_a_targeted_close_listener_does_not_keep_it_open(self):
        self.shell.eval("await __BRIDGE__.event.listen('bridge://close-requested', () => {}, { target: 'main' })")
        self.shell.key("ctrl+w")
        self.assertEqual(self.shell.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()

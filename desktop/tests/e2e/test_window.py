"""The main window as the user meets it: title, size, placement, appearance and closing."""
import subprocess
import unittest

from harness import ShellTestCase


class MainWindow(ShellTestCase):
    def test_title_size_placement_and_dark_appearance(self):
        shell = self.start(url="index.html")
        shell.wait_page_load("bridge://localhost")
        window = shell.x_window()
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()
        self.assertEqual(name, "Quillbeam")
        state = shell.eval(
            "return { w: innerWidth, h: innerHeight, x: screenX, y: screenY, sw: screen.width, sh: screen.height,"
            " dark: matchMedia('(prefers-color-scheme: dark)').matches, ratio: devicePixelRatio }")
        # The page area is the window's inner size.
        self.assertEqual((state["w"], state["h"]), (1200, 900))
        self.assertTrue(state["dark"], "the page must see the dark colour scheme")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
        values = dict(line.split("=") for line in geometry.split())
        x, y = int(values["X"]), int(values["Y"])
        # Centred by the content size, so the whole window sits slightly below the exact centre.
        self.assertLessEqual(abs(x - (state["sw"] - 1200) // 2), 40)
        self.assertLessEqual(abs(y - (state["sh"] - 900) // 2), 80)

    def test_control_w_ends_the_process_with_status_0(self):
        shell = self.start(url="index.html")
        shell.wait_page_load("bridge://localhost")
        shell.key("ctrl+w")
        self.assertEqual(shell.wait_exit(), 0)
        shell.wait_line("QB-EXIT 0")

    def test_application_scheme_serves_assets_with_their_types(self):
        shell = self.start(url="index.html")
        shell.wait_page_load("bridge://localhost")
        served = shell.eval("""
            const out = {}
            for (const path of ['/', '/main.js?x=1#y', '/styles', '/assets/bridge.svg', '/%6Dain.js', '/nope/']) {
              const r = await fetch('bridge://localhost' + path)
              const text = await r.text()
              out[path] = [r.status, r.headers.get('content-type'), text.length > 0]
            }
            return out""")
        self.assertEqual(served["/"][:2], [200, "text/html"])
        self.assertEqual(served["/main.js?x=1#y"][:2], [200, "text/javascript"])
        self.assertEqual(served["/styles"][:2], [200, "text/html"])
        self.assertEqual(served["/assets/bridge.svg"][:2], [200, "image/svg+xml"])
        self.assertEqual(served["/%6Dain.js"][:2], [200, "text/javascript"])
        self.assertEqual(served["/nope/"][:2], [200, "text/html"])


if __name__ == "__main__":
    unittest.main()

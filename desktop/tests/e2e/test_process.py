"""Process control in the real web view: exit with a status, refusal of a bad status, and
relaunching the application with its own arguments."""
import json
import os
import signal
import subprocess
import time
import unittest
import uuid

from harness import ShellTestCase, shipped_config


def alive(pid):
    """Whether pid runs (a zombie does not count)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def kill_quietly(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Exit(ShellTestCase):
    def test_exit_ends_the_process_with_the_status_and_leaves_children(self):
        config = shipped_config()
        config["capabilities"]["shell"] = {"scope": [{"name": "sleep", "cmd": "/bin/sleep", "args": True}]}
        cases = [
            # exit() arguments as page source, expected status
            ("3", 3),
            ("", 0),
        ]
        for argument, status in cases:
            with self.subTest(argument=argument):
                shell = self.start(url="index.html", config=config)
                shell.wait_page_load("bridge://localhost")
                child = shell.eval("return (await __BRIDGE_SHELL__.Command.create('sleep', ['60']).spawn()).pid")
                self.addCleanup(kill_quietly, child)
                # The call never answers: the process ends under it.
                shell.send({"id": 0, "eval": f"__BRIDGE_PROCESS__.exit({argument}); return null"})
                self.assertEqual(shell.wait_exit(), status)
                # Ended directly: no exit event, and the shell's children were not killed.
                self.assertFalse([line for line in shell.lines if line.startswith("QB-EXIT")])
                self.assertTrue(alive(child))

    def test_a_string_code_is_refused_and_the_shell_keeps_running(self):
        shell = self.start(url="index.html")
        shell.wait_page_load("bridge://localhost")
        refused = shell.eval("return await __BRIDGE_PROCESS__.exit('3').catch((e) => e)")
        self.assertEqual(refused, json.dumps('invalid args `code` for command `exit`: invalid type: string "3", expected i32'))
        self.assertEqual(shell.eval("return location.href"), "bridge://localhost")
        self.assertIsNone(shell.proc.poll())


class Relaunch(ShellTestCase):
    def test_relaunch_starts_a_new_instance_with_the_same_arguments(self):
        marker = f"--qb-relaunch-{uuid.uuid4().hex}"
        arguments = [marker, "value with space"]
        shell = self.start(url="index.html", args=arguments)
        shell.wait_page_load("bridge://localhost")

        def instances():
            found = subprocess.run(["pgrep", "-f", "--", marker], capture_output=True, text=True).stdout.split()
            return [int(pid) for pid in found if alive(int(pid))]

        def stop_instances():
            for pid in instances():
                kill_quietly(pid)
        self.addCleanup(stop_instances)

        self.assertEqual(instances(), [shell.proc.pid])
        mark = len(shell.lines)
        shell.send({"id": 0, "eval": "__BRIDGE_PROCESS__.relaunch(); return null"})
        self.assertEqual(shell.wait_exit(), 0)

        # The new instance writes to the same output and reads the same control input.
        shell.wait_line("QB-READY", start=mark)
        shell.wait_page_load("bridge://localhost", start=mark)
        deadline = time.monotonic() + 10
        while not instances() and time.monotonic() < deadline:
            time.sleep(0.1)
        (pid,) = instances()
        self.assertNotEqual(pid, shell.proc.pid)
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            command_line = f.read().decode().split("\0")[:-1]
        self.assertEqual(command_line[1:], arguments)
        self.assertEqual(os.path.realpath(command_line[0]), os.path.realpath(shell.proc.args[0]))
        self.assertEqual(shell.eval("return location.href"), "bridge://localhost")


if __name__ == "__main__":
    unittest.main()

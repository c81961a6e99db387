#!/usr/bin/python3
"""The desktop walkthrough: Kestrune as a new user meets it, on a real X desktop.

One application runs for the whole walkthrough; the steps run in order and each asserts what a
person would see, from the accessibility tree and /proc. A failing step names itself, saves a
screenshot and writes the window's accessibility tree beside it.

Steps that fail on today's code because of a fault another issue mends are marked with
`waits_for("<that issue's title>")`: expected to fail until that issue turns them on.
"""

import functools
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

CHAT_PART_5 = ("Chat window, part 5: a long conversation that stays in place, an idle window that costs "
               "nothing, a window that knows its conversation")
CHAT_PART_6 = ("Chat window, part 6: a Stop that keeps what ran, a paste that cannot freeze, every window "
               "usable by keyboard and screen reader")
APP_SHELL = "App shell on a real desktop: quit, tray, alerts, dialogs, window placement and Linux wording"
AUTOMATION = "Automation and data: nothing run twice, nothing lost, no freeze on the keyring"

WAITING = {}


def waits_for(issue_title):
    """Marks a step expected to fail until the named issue is resolved."""
    def mark(test):
        WAITING[test.__name__] = issue_title
        return unittest.expectedFailure(test)
    return mark


class Shared:
    """State carried from step to step: one application, one model server."""
    app = None
    server = None
    port = None
    requests_log = None
    observations = {}


def failure_evidence(step):
    """Saves what a person needs to see why a step failed."""
    d.screenshot(f"FAILED-{step}")
    try:
        app = Shared.app.accessible(timeout=2)
        d.dump(app, os.path.join(d.OUT, f"FAILED-{step}.tree.txt"))
    except Exception:
        pass


def step(test):
    @functools.wraps(test)
    def wrapper(self):
        try:
            test(self)
        except unittest.SkipTest:
            raise
        except BaseException:
            failure_evidence(test.__name__)
            raise
        d.screenshot(test.__name__)
    return wrapper


class Walkthrough(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        os.makedirs(d.OUT, exist_ok=True)
        Shared.requests_log = os.path.join(d.OUT, "model-requests.jsonl")
        port_file = os.path.join(tempfile.mkdtemp(), "port")
        Shared.server = subprocess.Popen([
            "/usr/bin/python3", os.path.join(HERE, "model_server.py"), "--port-file", port_file,
            "--requests-log", Shared.requests_log, "--read-path", "/etc/os-release"])
        Shared.port = int(d.wait_for(lambda: os.path.exists(port_file) and open(port_file).read(), 10,
                                     "the model server"))
        # Marks every process the application starts, so that none can hide after a quit.
        Shared.marker = f"walkthrough-{os.getpid()}"
        Shared.app = d.Application(env={"KESTRUNE_WALKTHROUGH_MARK": Shared.marker}).start()
        Shared.app.accessible(timeout=60)

    @classmethod
    def tearDownClass(cls):
        if Shared.app:
            Shared.app.kill()
        for pid in d.processes_with_environment("KESTRUNE_WALKTHROUGH_MARK", Shared.marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if Shared.server:
            Shared.server.terminate()
            Shared.server.wait(timeout=10)

    # -----------------------------------------------------------------------------------------
    # helpers shared by the steps

    def app(self):
        return Shared.app

    def assert_on_screen(self, window, what):
        sw, sh = d.screen_size()
        box = d.extents(window)
        self.assertTrue(d.inside(box, (0, 0, sw, sh)), f"{what} is not entirely on screen: {box} on {sw}x{sh}")
        return box

    def assert_not_at_corner(self, window, what):
        x, y, w, h = d.extents(window)
        self.assertFalse(x <= 8 and y <= 40, f"{what} opened at the screen's corner: {(x, y, w, h)}")
        sw, _ = d.screen_size()
        self.assertFalse(x <= 2, f"{what} opened against the left edge of the screen: {(x, y, w, h)}")

    def assert_children_inside(self, window, what):
        box = d.extents(window)
        outside = []
        for acc, _ in d.walk(window):
            if acc is window or not d.is_showing(acc):
                continue
            try:
                inner = d.extents(acc)
            except Exception:
                continue
            if inner[2] <= 0 or inner[3] <= 0:
                continue
            if not d.inside(inner, box, slack=2):
                outside.append(f"{d.role(acc)} {d.name(acc)!r} {inner}")
        self.assertEqual(outside, [], f"{what} {box} has visible children outside it")

    def click(self, acc):
        x, y = d.centre(acc)
        d.click_at(x, y)

    def close_window(self, window):
        self.click_window(window)
        d.key("ctrl+w")
        if d.is_showing(window):
            d.key("Escape")
        d.wait_for(lambda: not d.is_showing(window), 10, f"{d.name(window)} to close")

    def click_window(self, window):
        x, y, w, h = d.extents(window)
        # A click into the window's title bar activates it without pressing anything inside.
        d.click_at(x + w / 2, max(1, y - 10))

    def tray_icon_position(self):
        """The tray icon's centre: the first icon window docked in trayer."""
        trayer = d.run("xdotool", "search", "--class", "trayer").split()
        self.assertTrue(trayer, "no trayer window")
        tree = d.run("xwininfo", "-tree", "-id", trayer[0])
        for line in tree.splitlines():
            line = line.strip()
            if line.startswith("0x") and "x" in line.split()[-2] if len(line.split()) > 2 else False:
                pass
        # The icon is the smallest mapped child of trayer with a sensible size.
        geometry = d.run("xdotool", "getwindowgeometry", trayer[0])
        position = [int(v) for v in geometry.split("Position: ")[1].split()[0].split(",")]
        size = [int(v) for v in geometry.split("Geometry: ")[1].split()[0].split("x")]
        return position[0] + size[0] / 2, position[1] + size[1] / 2, (position[0], position[1], size[0], size[1])

    # -----------------------------------------------------------------------------------------
    # 1. First launch: onboarding and the tutorial

    @step
    def test_1_onboarding(self):
        window = self.app().window(title_match="Kestrune|Welcome|Onboarding", timeout=60)
        d.screenshot("onboarding-welcome")
        x, y, w, h = self.assert_on_screen(window, "the onboarding window")
        sw, sh = d.screen_size()
        self.assertLess(abs((x + w / 2) - sw / 2), 40, f"onboarding not centred horizontally: {(x, y, w, h)}")
        self.assertLess(abs((y + h / 2) - sh / 2), 60, f"onboarding not centred vertically: {(x, y, w, h)}")
        for page in range(8):
            d.dump(self.app().accessible(), os.path.join(d.OUT, f"explore-onboarding-{page}.txt"))
            d.screenshot(f"explore-{page}")
            buttons = [b for b in d.find_all(self.app().accessible(), "push button", showing=True)
                       if d.name(b) not in ("Back",)]
            if not buttons:
                break
            names = [d.name(b) for b in buttons]
            print(page, names)
            if "Ollama" in names and page < 4:
                self.click([b for b in buttons if d.name(b) == "Ollama"][0])
                time.sleep(0.5)
            main = [b for b in buttons if d.name(b) in ("Get started", "Continue", "Next", "Start Using Kestrune", "Done", "Finish", "Skip", "Get Started", "Start")]
            if not main:
                break
            self.click(main[-1])
            time.sleep(1)
        raise unittest.SkipTest("explored")


def main():
    names = sys.argv[1:]
    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    if names:
        for n in names:
            suite.addTest(Walkthrough(n))
    else:
        suite = loader.loadTestsFromTestCase(Walkthrough)
    started = time.monotonic()
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped) - len(result.expectedFailures)
    for test, _ in result.expectedFailures:
        method = test.id().rsplit(".", 1)[-1]
        print(f"expected to fail: {method}, waiting for \"{WAITING.get(method, '?')}\"")
    for test in result.unexpectedSuccesses:
        method = test.id().rsplit(".", 1)[-1]
        print(f"passed though marked expected-to-fail: {method} (turn it on: remove its waits_for mark)")
    print(f"desktop walkthrough took {time.monotonic() - started:.0f} s; screenshots in {d.OUT}")
    print(f"desktop: {passed} passed, {failed} failed, {len(result.skipped) + len(result.expectedFailures)} skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

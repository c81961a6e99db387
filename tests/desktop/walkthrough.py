#!/usr/bin/python3
"""The desktop walkthrough: Kestrune as a new user meets it, on a real X desktop.

One application runs for the whole walkthrough; the steps run in order and each asserts what a
person would see, from the accessibility tree and /proc. A failing step names itself, saves a
screenshot and writes the window's accessibility tree beside it.

The steps live in steps/, one module per part of the walkthrough, each a mixin of the one TestCase
below: their names (test_1_..., test_2b_..., test_4a_...) order them, and a step builds on those
before it.

Steps that fail on today's code because of a fault another issue mends are marked with
`waits_for("<that issue's title>")`: expected to fail until that issue turns them on.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
from steps.approvals import Approvals  # noqa: E402
from steps.by_ear import ByEar  # noqa: E402
from steps.chat_window import ChatWindow  # noqa: E402
from steps.churn import Churn  # noqa: E402
from steps.conversation import LongConversation  # noqa: E402
from steps.helpers import WAITING, Shared  # noqa: E402
from steps.idle import IdleAndMemory  # noqa: E402
from steps.keyboard import KeyboardAndScreenReader  # noqa: E402
from steps.launch_failure import LaunchFailure  # noqa: E402
from steps.menu import MenuAndDiagnostics  # noqa: E402
from steps.onboarding_and_tray import OnboardingAndTray  # noqa: E402
from steps.outcomes_by_keys import OutcomesByKeys  # noqa: E402
from steps.quit import Quit  # noqa: E402
from steps.rings import FocusRings  # noqa: E402
from steps.scaling import Scaling  # noqa: E402
from steps.screen_reader import ClosingUnderAScreenReader  # noqa: E402
from steps.short_screens import ShortScreens  # noqa: E402
from steps.tables import Tables  # noqa: E402
from steps.words_and_keys import WordsAndKeys  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class Walkthrough(OnboardingAndTray, ClosingUnderAScreenReader, ChatWindow, Tables, LongConversation, Approvals, IdleAndMemory, MenuAndDiagnostics,
                  Quit, KeyboardAndScreenReader, FocusRings, Scaling, ShortScreens, LaunchFailure, WordsAndKeys,
                  ByEar, OutcomesByKeys, Churn, unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        os.makedirs(d.OUT, exist_ok=True)
        Shared.requests_log = os.path.join(d.OUT, "model-requests.jsonl")
        open(Shared.requests_log, "w").close()
        port_file = os.path.join(tempfile.mkdtemp(), "port")
        Shared.server = subprocess.Popen([
            "/usr/bin/python3", os.path.join(HERE, "model_server.py"), "--port-file", port_file,
            "--requests-log", Shared.requests_log, "--read-path", "/etc/os-release",
            "--write-path", os.path.join(os.environ["HOME"], "plan.txt")])
        Shared.port = int(d.wait_for(lambda: os.path.exists(port_file) and open(port_file).read(), 10,
                                     "the model server"))
        # An MCP server, so that a quit has a server (and its child) to end.
        data = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune")
        os.makedirs(data, mode=0o700, exist_ok=True)
        config = os.path.join(data, "mcp.json")
        with open(os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump({"mcpServers": {"walkthrough": {"command": "/usr/bin/python3",
                                                      "args": [os.path.join(HERE, "mcp_server.py")]}}}, f)
        # A screen reader listens for the whole walkthrough: with a listener on the bus Qt's bridge
        # reports every focus and state change, and the application must bear it in every step.
        Shared.focus_log = os.path.join(d.OUT, "screen-reader.jsonl")
        Shared.screen_reader = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "screen_reader.py"),
                                                 Shared.focus_log])
        d.wait_for(lambda: os.path.exists(Shared.focus_log) and open(Shared.focus_log).read(), 10,
                   "the screen reader to listen")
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
        if Shared.screen_reader:
            Shared.screen_reader.kill()
            Shared.screen_reader.wait(timeout=10)
        if Shared.server:
            Shared.server.terminate()
            Shared.server.wait(timeout=10)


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

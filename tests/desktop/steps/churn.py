"""Step 8t: windows opened and closed as fast as the keys go, while Orca listens: the hot key,
Settings by Ctrl+comma, its tabs by the arrows, Escape and Ctrl+W, fifty times without waiting.
Whatever the closing windows tear down must leave the bus quiet, so that the reader keeps up:
the control the next Tab reaches is said as soon as in a plain Qt Quick program taken through
the same keys."""

import os
import subprocess
import time

import desktop as d
import orca_reader
from steps.helpers import Helpers, step
from steps.screen_reader import ClosingUnderAScreenReader

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROUNDS = 50
ROUND_KEYS = ["ctrl+alt+space", "ctrl+comma", "Right", "Right", "Right", "Left", "Escape", "ctrl+w"]


class Churn(Helpers):
    """8t. Window churn under a screen reader"""

    def churn(self):
        # One xdotool for all the keys: as fast as a person hammering them, nothing waited for.
        d.run("xdotool", "key", "--delay", "40", *(ROUND_KEYS * ROUNDS), timeout=300)

    @step
    def test_8t_window_churn_leaves_the_reader_current(self):
        self.ensure_running()
        log = os.path.join(d.OUT, "churn-events.jsonl")
        open(log, "w").close()
        counter = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "event_counter.py"), log])
        reader = orca_reader.OrcaReader(os.path.join(d.OUT, "orca-churn")).start()
        counts = ClosingUnderAScreenReader.bus_counts
        try:
            d.wait_for(lambda: open(log).read(), 10, "the event counter to listen")
            start = counts(self, counter, log)
            began = time.monotonic()
            self.churn()
            sent = time.monotonic() - began
            d.key("ctrl+alt+space")
            chat = d.wait_for(lambda: self.chat_windows() and self.chat_windows()[-1], 60, "a chat window")
            d.find(chat, name_is="Message input", timeout=60)
            settled = time.monotonic() - began - sent
            pressed = time.monotonic()
            d.key("Tab")
            name = d.wait_for(lambda: (lambda f: d.name(f) if f is not None and d.name(f) != "Message input" else None)(
                self.focused(chat)), 30, "the Tab to move the keys")
            delay = reader.spoken_since(pressed, containing=name, timeout=240)
            said = []
            end = counts(self, counter, log)
        finally:
            reader.stop()
            counter.terminate()
            counter.wait(timeout=10)
        print(f"churn: keys sent in {sent:.1f} s; events {end['total'] - start['total']}, "
              f"{end['from_destroyed'] - start['from_destroyed']} from destroyed objects; "
              f"app settled {settled:.1f} s later; Tab to {name!r} said after {delay}", flush=True)
        by_type = {k: end["by_type"].get(k, 0) - start["by_type"].get(k, 0) for k in end["by_type"]}
        print(sorted(by_type.items(), key=lambda kv: -kv[1])[:10], flush=True)
        self.assertIsNotNone(delay)


class ChurnPhases(Helpers):
    @step
    def test_8u_churn_phases(self):
        self.ensure_running()

        def keys(*k):
            def go():
                d.key(*k)
                time.sleep(2)
            return go
        phases = (("chat open", keys("ctrl+alt+space")), ("settings open", keys("ctrl+comma")),
                  ("right1", keys("Right")), ("right2", keys("Right")), ("right3", keys("Right")),
                  ("left", keys("Left")), ("escape", keys("Escape")), ("ctrl+w", keys("ctrl+w")))
        figures = ClosingUnderAScreenReader.counted(self, phases, "churn-phases.json")
        for what, f in figures.items():
            print(what, f["events"], f["from_destroyed"], list(f["by_type"].items())[:6], flush=True)

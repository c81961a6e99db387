"""Step 8u: windows opened and closed as fast as the keys go while Orca listens: a chat window by
the hot key, Settings from it by Ctrl+comma, its tabs by the arrows, Escape and Ctrl+W, fifty
times without waiting. Whatever the windows build and tear down must not bury the reader: the
control the next Tab reaches is said about as soon as in a plain Qt Quick program taken through
the same keys (plain_churn.qml)."""

import os
import subprocess
import time

import desktop as d
import orca_reader
from steps.helpers import Helpers, step

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QML = "/usr/lib/qt6/bin/qml"
ROUNDS = 50
ROUND_KEYS = ["ctrl+alt+space", "ctrl+comma", "Right", "Right", "Right", "Left", "Escape", "ctrl+w"]


class Churn(Helpers):
    """8u. Window churn under a screen reader"""

    def churned(self, reader, chats, where, hot_key="ctrl+alt+space"):
        """The rounds of keys, then a chat window asked for and a Tab in it: the seconds from the
        Tab to the reader saying the control it reached, and the events the bus carried."""
        log = os.path.join(d.OUT, f"churn-events-{where}.jsonl")
        open(log, "w").close()
        counter = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "event_counter.py"), log])
        try:
            d.wait_for(lambda: open(log).read(), 10, "the event counter to listen")
            start = self.bus_counts(counter, log)
            # One xdotool for all the keys: as fast as a person hammering them, nothing waited for.
            keys = [hot_key if k == "ctrl+alt+space" else k for k in ROUND_KEYS]
            d.run("xdotool", "key", "--delay", "40", *(keys * ROUNDS), timeout=300)
            d.key(hot_key)
            chat = d.wait_for(lambda: chats() and chats()[-1], 60, f"a {where} chat window")
            d.wait_for(lambda: (lambda f: f is not None and d.name(f) == "Message input")(self.focused(chat)), 60,
                       f"the keys in the {where} chat's message field")
            reader.quiet(still=0.3, timeout=0.5)
            pressed = time.monotonic()
            d.key("Tab")
            name = d.wait_for(lambda: (lambda f: d.name(f) if f is not None and d.name(f) != "Message input"
                                       else None)(self.focused(chat)), 30, "the Tab to move the keys")
            delay = reader.spoken_since(pressed, containing=name, timeout=240)
            end = self.bus_counts(counter, log)
            d.key("ctrl+w")
        finally:
            counter.terminate()
            counter.wait(timeout=10)
        events = {k: end["by_type"].get(k, 0) - start["by_type"].get(k, 0) for k in end["by_type"]}
        figures = {"delay": delay, "tab to": name, "events": end["total"] - start["total"],
                   "from destroyed": end["from_destroyed"] - start["from_destroyed"],
                   "by type": dict(sorted(((k, v) for k, v in events.items() if v), key=lambda kv: -kv[1])[:6])}
        print(f"  churn, {where}: {figures}", flush=True)
        return figures

    @step
    def test_8u_window_churn_leaves_the_reader_current(self):
        self.ensure_running()
        if not os.access(QML, os.X_OK):
            self.fail(f"Qt's QML runtime {QML} is not installed; scripts/setup installs it")
        reader = orca_reader.OrcaReader(os.path.join(d.OUT, "orca-churn")).start()
        try:
            kestrune = self.churned(reader, self.chat_windows, "Kestrune")
            plain = subprocess.Popen([QML, os.path.join(HERE, "plain_churn.qml")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                tray = d.wait_for(lambda: next(iter(self.windows_named("Plain tray")), None), 20,
                                  "the plain program")
                self.click_window(tray)
                time.sleep(0.5)
                # Kestrune holds the hot key for itself: the plain program's chat window comes by Ctrl+N.
                baseline = self.churned(reader, lambda: self.windows_named("Plain chat"), "plain program",
                                        hot_key="ctrl+n")
            finally:
                plain.kill()
                plain.wait(timeout=10)
        finally:
            reader.stop()
        self.assertIsNotNone(baseline["delay"], f"the plain program's Tab was never said: {baseline}")
        self.assertLessEqual(kestrune["events"], 2 * baseline["events"],
                             f"the churn sent a reader {kestrune['events']} events, the plain program's "
                             f"{baseline['events']}: {kestrune['by type']}")
        self.assertIsNotNone(kestrune["delay"], f"Kestrune's Tab was not said within 4 minutes: {kestrune}")
        # Twice the plain program's, and never held to less than a second.
        self.assertLessEqual(kestrune["delay"], max(2 * baseline["delay"], 1.0),
                             f"after the churn the reader said Kestrune's next control {kestrune['delay']:.2f} s "
                             f"after the Tab, the plain program's {baseline['delay']:.2f} s")

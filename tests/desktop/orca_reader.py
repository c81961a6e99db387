"""Orca, the screen reader Debian ships, on the walkthrough's accessibility bus, its speech written
to a file (recorded_speech.py) rather than to a voice: what it says after each key, and how long
after the key it says it.

    reader = OrcaReader(folder).start()     # fails with Orca's own words when it cannot start
    stop = reader.tab()                     # a Tab, then what was said for it
    reader.stop()
"""

import json
import os
import signal
import statistics
import subprocess
import time

import desktop as d

HERE = os.path.dirname(os.path.abspath(__file__))
ORCA = "/usr/lib/python3/dist-packages/orca/orca.py"

# The words Orca says for each role of the controls the walkthrough stops at.
ROLE_WORDS = {"push button": "push button", "toggle button": "toggle button", "radio button": "radio button",
              "check box": "check box", "combo box": "combo box", "entry": "entry", "password text": "password text",
              "text": "text", "page tab": "tab", "link": "link", "list item": "", "slider": "slider",
              "spin button": "spin button", "menu item": "menu item", "list": "list", "table": "table"}


def settings(more=None):
    """Orca's settings: speech on and recorded, nothing said for the key itself (a Tab would
    otherwise be spoken as "tab" before the control), no braille or sounds to wait on; and
    `more` of them, as a listener may choose (positions in a list said, "2 of 5")."""
    mine = {"enableSpeech": True, "speechServerFactory": "recorded_speech",
            "speechFactoryModules": ["recorded_speech"], "speechServerInfo": None,
            "enableKeyEcho": False, "enableBraille": False, "enableBrailleMonitor": False,
            "enableSound": False, "enableTutorialMessages": False, "firstStart": False, **(more or {})}
    profile = dict(mine, profile=["Default", "default"], pronunciations={}, keybindings={})
    return {"general": dict(mine), "profiles": {"default": profile}, "pronunciations": {}, "keybindings": {}}


class ReaderFailure(AssertionError):
    pass


class OrcaReader:
    def __init__(self, folder, more_settings=None):
        self.folder = folder
        self.more_settings = more_settings
        self.prefs = os.path.join(folder, "orca-prefs")
        self.log_path = os.path.join(folder, "speech.jsonl")
        self.stderr_path = os.path.join(folder, "orca.log")
        self.process = None
        self._read = 0
        self._heard = []

    def start(self, timeout=30.0):
        if not os.path.exists(ORCA):
            raise ReaderFailure(f"Orca is not installed ({ORCA}); scripts/setup installs it")
        os.makedirs(self.prefs, exist_ok=True)
        with open(os.path.join(self.prefs, "user-settings.conf"), "w", encoding="utf-8") as f:
            json.dump(settings(self.more_settings), f)
        open(self.log_path, "w").close()
        env = dict(os.environ, KESTRUNE_SPEECH_LOG=self.log_path,
                   PYTHONPATH=HERE + os.pathsep + os.environ.get("PYTHONPATH", ""))
        # KESTRUNE_ORCA_TRACE=1 keeps Orca's own trace of each event and what it made of it (slows
        # it: not for the figures).
        if os.environ.get("KESTRUNE_ORCA_TRACE"):
            env["KESTRUNE_ORCA_DEBUG"] = os.path.join(self.folder, "orca-trace.log")
        self.stderr = open(self.stderr_path, "w", encoding="utf-8")
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "recorded_speech.py"), self.prefs], env=env,
                                        stdout=self.stderr, stderr=subprocess.STDOUT, start_new_session=True)
        # Orca says "Screen reader on." once its speech and its event listeners are up.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise ReaderFailure(f"Orca ended at its start with status {self.process.returncode}: "
                                    f"{self.said_at_start()}")
            if any("Screen reader on" in u["text"] for u in self.heard()):
                return self
            time.sleep(0.1)
        self.stop()
        raise ReaderFailure(f"Orca said nothing within {timeout:.0f} s of its start: {self.said_at_start()}")

    def said_at_start(self):
        try:
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                return f.read()[-2000:].strip() or "(nothing on its output)"
        except OSError:
            return "(no output)"

    def heard(self):
        """Every utterance so far, in order: {"t": monotonic time, "kind", "text"}."""
        with open(self.log_path, encoding="utf-8") as f:
            f.seek(self._read)
            chunk = f.read()
        complete = chunk[:chunk.rfind("\n") + 1]
        self._read += len(complete.encode("utf-8"))
        for line in complete.splitlines():
            try:
                self._heard.append(json.loads(line))
            except ValueError:
                continue
        return self._heard

    def spoken_since(self, since, containing="", timeout=15.0, said_as=()):
        """Seconds from `since` (time.monotonic()) to the reader's first words after it that hold
        `containing` (or, with `said_as`, that are one of those words but for a final stop), or
        None when it says none within `timeout`: a window asked for, to the reader announcing it
        by its title."""
        def matches(text):
            return text.strip().rstrip(".") in said_as if said_as else containing in text
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            said = [u for u in self.heard() if u["t"] >= since and u["kind"] != "stop" and matches(u["text"])]
            if said:
                return said[0]["t"] - since
            time.sleep(0.05)
        return None

    def quiet(self, still=0.6, timeout=10.0):
        """Waits until the reader has said nothing for `still` seconds (a window's opening has been
        announced), so that the next key's speech is the key's own."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            heard = self.heard()
            last = heard[-1]["t"] if heard else 0.0
            if time.monotonic() - last >= still:
                return
            time.sleep(0.1)

    def key(self, combo, window=2.0, settle=0.4):
        """Presses a key and gives (seconds from the key to the first utterance or None, the
        utterances said after it). It waits up to `window` seconds for speech and then for the
        speech to stop for `settle` seconds."""
        before = len(self.heard())
        pressed = time.monotonic()
        d.run("xdotool", "key", "--clearmodifiers", combo)
        sent = time.monotonic()
        deadline = sent + window
        while time.monotonic() < deadline:
            said = [u for u in self.heard()[before:] if u["kind"] != "stop"]
            if said and time.monotonic() - said[-1]["t"] >= settle:
                break
            time.sleep(0.02)
        said = [u for u in self.heard()[before:] if u["kind"] != "stop" and u["t"] >= pressed]
        # From the moment the key was asked for: the time xdotool takes to hand it to the X server
        # counts against the window, the same for every window measured.
        return (said[0]["t"] - pressed if said else None), said

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except OSError:
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except OSError:
                    pass
                self.process.wait(timeout=5)
        self.process = None
        self.stderr.close()


def figures(delays):
    """Median and 90th percentile of the delays heard, in seconds, and how many went unheard."""
    heard = sorted(x for x in delays if x is not None)
    if not heard:
        return {"median": None, "p90": None, "stops": len(delays), "unheard": len(delays)}
    p90 = heard[min(len(heard) - 1, int(round(0.9 * (len(heard) - 1))))]
    return {"median": statistics.median(heard), "p90": p90, "stops": len(delays),
            "unheard": len(delays) - len(heard)}

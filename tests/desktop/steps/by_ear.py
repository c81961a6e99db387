"""Kestrune by ear: Orca, the screen reader Debian ships, on the walkthrough's accessibility bus,
its speech recorded (orca_reader.py). Tab goes round onboarding's provider step, a new chat window,
Settings' Model pane and a plain Qt Quick window with the same kinds of controls; for each stop the
step checks that Orca says the control's name, its role and, for a choice, whether it is chosen,
and it reports how long after the Tab the speech came: median and 90th percentile per window, side
by side with the plain window's (printed, and in screen-reader-speech.txt).

0c runs on the first launch's onboarding and leaves it on the welcome step; 8k needs onboarding
done (step 1 before it, as in a whole walkthrough)."""

import json
import os
import subprocess
import time

import desktop as d
import orca_reader
from steps.helpers import Helpers, Shared, step

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QML = "/usr/lib/qt6/bin/qml"
PROVIDERS = ("Anthropic (Claude)", "OpenAI (GPT)", "Local (Ollama)")
# Stops per window at most: enough to go round each window measured, bounded for time.
MOST_STOPS = 14


class ByEar(Helpers):
    """Tab round each window with a real screen reader, hearing what it says and when"""

    def reader(self):
        return orca_reader.OrcaReader(os.path.join(d.OUT, "orca")).start()

    def heard_stop(self, reader, window):
        """One Tab: the delay to the first word, what was said, and the control Tab reached."""
        delay, said = reader.key("Tab", window=6.0)
        focused = self.focused(window)
        stop = {"delay": delay, "said": " ".join(u["text"] for u in said),
                "role": d.role(focused) if focused else "", "name": d.name(focused) if focused else "",
                "checked": bool(focused) and d.states(focused).contains(d.pyatspi.STATE_CHECKED)}
        return stop

    def tab_round(self, reader, window, where, opened=None):
        """Tabs from the control with the keys round `window`, until a stop repeats the first. With
        `opened`, the time the window was asked for: the reader announces it by its title before
        the first Tab, and how long that took is kept too."""
        if opened is not None:
            Shared.observations.setdefault("by ear opened", {})[where] = reader.spoken_since(opened, d.name(window))
        reader.quiet()
        stops = []
        for _ in range(MOST_STOPS):
            stop = self.heard_stop(reader, window)
            if stops and (stop["role"], stop["name"]) == (stops[0]["role"], stops[0]["name"]):
                break
            stops.append(stop)
        Shared.observations.setdefault("by ear", {})[where] = stops
        with open(os.path.join(d.OUT, "screen-reader-speech.txt"), "a", encoding="utf-8") as f:
            for s in stops:
                delay = "unheard" if s["delay"] is None else f"{s['delay']:.3f} s"
                f.write(f"{where}\t{delay}\t{s['role']} {s['name']!r}\t{s['said']!r}\n")
        return stops

    @staticmethod
    def misheard(stops, where):
        """What a listener would miss at each stop: no speech, the name, the role, the choice."""
        problems = []
        for s in stops:
            said = s["said"].lower()
            what = f"{where}: Tab to {s['role']} {s['name']!r} (said {s['said']!r})"
            if s["delay"] is None:
                problems.append(f"{what}: nothing said within 6 s")
                continue
            if s["role"] == "label":
                problems.append(f"{what}: the keys stop at a label")
            if "layered pane" in said:
                problems.append(f"{what}: a layered pane is read before it")
            if s["name"].strip() and s["name"].strip().lower() not in said:
                problems.append(f"{what}: its name is not said")
            words = {"page tab": ("tab",), "entry": ("entry", "text"), "list item": ()}.get(s["role"], (s["role"],))
            if words and not any(w in said for w in words):
                problems.append(f"{what}: its role is not said")
            if s["role"] == "radio button":
                chosen = "selected" in said and "not selected" not in said
                if chosen != s["checked"]:
                    problems.append(f"{what}: said {'chosen' if chosen else 'not chosen'}, and it is "
                                    f"{'' if s['checked'] else 'not '}chosen")
            if s["role"] == "check box":
                ticked = "checked" in said and "not checked" not in said
                if ticked != s["checked"]:
                    problems.append(f"{what}: said {'ticked' if ticked else 'not ticked'}, and it is "
                                    f"{'' if s['checked'] else 'not '}ticked")
        return problems

    def report(self):
        """The figures, side by side with the plain window's, printed and kept beside the speech."""
        lines = []
        heard = Shared.observations.get("by ear", {})
        plain = orca_reader.figures([s["delay"] for s in heard.get("plain window", [])])
        for where, stops in heard.items():
            f = orca_reader.figures([s["delay"] for s in stops])
            if f["median"] is None:
                lines.append(f"  Tab to speech, {where}: nothing heard at {f['stops']} stops")
                continue
            ratio = ""
            if plain["median"] and where != "plain window":
                ratio = f", {f['median'] / plain['median']:.1f}x the plain window's median"
            lines.append(f"  Tab to speech, {where}: median {f['median']:.2f} s, 90th percentile {f['p90']:.2f} s "
                         f"over {f['stops']} stops ({f['unheard']} unheard){ratio}")
        for where, delay in Shared.observations.get("by ear opened", {}).items():
            lines.append(f"  {where} asked for, to the reader's first words about it: "
                         + ("nothing said in 15 s" if delay is None else f"{delay:.2f} s"))
        print("\n".join(lines))
        with open(os.path.join(d.OUT, "screen-reader-figures.json"), "w", encoding="utf-8") as out:
            json.dump({w: orca_reader.figures([s["delay"] for s in stops]) for w, stops in heard.items()}, out,
                      indent=1)

    # -----------------------------------------------------------------------------------------

    def back_to_welcome(self, window):
        """Leaves onboarding on its welcome step, where the first launch's walk begins."""
        for _ in range(4):
            if d.find_all(d.fresh(window), name_is="Step 1 of 5", showing=True):
                return
            self.press(window, "Back")
            time.sleep(0.5)  # the page slides in
        d.find(window, name_is="Step 1 of 5", timeout=10)

    def asked_for(self, reader, row, title, where):
        """Asks for a window from the tray's menu by the keys, as a listener does (the arrows to
        its row, Return), and gives it, with the problem a listener has when the reader does not
        say its title once it takes the keys: they would not know which window they are in."""
        _, menu = self.open_menu()
        self.tab_until(menu, lambda acc: d.name(acc) == row, row, key="Down")
        reader.quiet()
        opened = time.monotonic()
        d.key("Return")
        window = self.app().window(title_match=title, timeout=15)
        # Announced, a window is said by its title alone or as "<title> frame.": not the menu's
        # row that asked for it ("Activity... push button.").
        delay = reader.spoken_since(opened, said_as=(title, f"{title} frame"))
        Shared.observations.setdefault("by ear opened", {})[where] = delay
        if delay is not None:
            return window, []
        said = [u["text"] for u in reader.heard() if u["t"] >= opened and u["kind"] != "stop"]
        return window, [f"{where}: asked for from the menu, its title {title!r} is not said (said {said!r})"]

    def utility_windows_announced(self, reader):
        problems = []
        for row, title in (("Activity...", "Activity"), ("Scheduled Tasks...", "Scheduled Tasks"),
                           ("Diagnostic Centre...", "Diagnostic Centre")):
            window, heard = self.asked_for(reader, row, title, title.lower())
            problems += heard
            self.close_window(window)
        return problems

    @staticmethod
    def provider_choices(window):
        """The provider step's choices: name to (role, checked)."""
        choices = {}
        for acc in d.find_all(window, showing=True):
            if d.name(acc) in PROVIDERS and d.role(acc) != "label":
                choices[d.name(acc)] = (d.role(acc), d.states(acc).contains(d.pyatspi.STATE_CHECKED))
        return choices

    @step
    def test_0c_onboarding_by_ear(self):
        window = self.app().window(title="Welcome to Kestrune", timeout=60)

        def at_step(number):
            d.wait_for(lambda: d.find_all(window, name_is=f"Step {number} of 5", showing=True), 10,
                       f"onboarding step {number}")
            time.sleep(0.4)  # the page slides in

        try:
            at_step(1)
            self.press(window, "Get started")
            at_step(2)
            self.press(window, "Continue", "Skip")
            at_step(3)
            # Ollama, then Anthropic: each choice lets go of the one before; Anthropic's key field shows.
            chosen_after = {}
            for provider in ("Local (Ollama)", "Anthropic (Claude)"):
                chosen = self.press(window, provider)
                d.wait_for(lambda: d.states(d.fresh(chosen)).contains(d.pyatspi.STATE_CHECKED), 5,
                           f"{provider} chosen")
                time.sleep(0.3)
                chosen_after[provider] = sorted(n for n, (_, on) in self.provider_choices(window).items() if on)
            d.find(window, name_match="^API [Kk]ey$", timeout=10)
            reader = self.reader()
            try:
                self.click_window(window)
                stops = self.tab_round(reader, window, "onboarding")
            finally:
                reader.stop()
            choices = self.provider_choices(window)
        finally:
            self.back_to_welcome(window)
        self.report()

        problems = self.misheard(stops, "onboarding")
        if sorted(choices) != sorted(PROVIDERS):
            problems.append(f"the provider step offers {sorted(choices)}, not {PROVIDERS}")
        problems += [f"the provider {n!r} reads as a {role}, not a radio button"
                     for n, (role, _) in choices.items() if role != "radio button"]
        problems += [f"the providers read as chosen after choosing {p}: {on}"
                     for p, on in chosen_after.items() if on != [p]]
        if not any(s["name"] in PROVIDERS for s in stops):
            problems.append("Tab never reaches a provider choice")
        keys = [s for s in stops if s["role"] == "password text"]
        if not any(s["name"] == "API key" and "api key" in s["said"].lower() for s in keys):
            problems.append(f"the masked key field is not read as \"API key\": "
                            f"{[(s['name'], s['said']) for s in keys]}")
        self.assertEqual(problems, [], "onboarding by ear (all it said in screen-reader-speech.txt)")

    @step
    def test_8k_chat_settings_and_a_plain_window_by_ear(self):
        self.ensure_running()
        problems = []
        reader = self.reader()
        try:
            reader.quiet()
            opened = time.monotonic()
            d.key("ctrl+alt+space")
            chat = d.wait_for(lambda: self.chat_windows() and self.chat_windows()[-1], 15, "a chat window")
            d.find(chat, name_is="Message input", timeout=15)
            problems += self.misheard(self.tab_round(reader, chat, "chat window", opened), "chat window")
            self.close_window(chat)

            settings, heard = self.asked_for(reader, "Settings...", "Kestrune Settings", "settings")
            problems += heard
            try:
                clicked = time.monotonic()
                self.press(settings, "Model")
                reader.spoken_since(clicked, timeout=10)  # the pane's tab, read as it takes the keys
                d.find(settings, name_is="Server URL", timeout=10)
                stops = self.tab_round(reader, settings, "settings model pane")
                problems += self.misheard(stops, "settings")
                # The web-search key is named by its section's label, read before the prompt in it.
                keys = [(s["name"], s["said"]) for s in stops if s["role"] == "password text"]
                if not keys or any(name != "Web Search" or not said.lower().startswith("web search")
                                   for name, said in keys):
                    problems.append(f"settings: the masked key field is not read as \"Web Search\": {keys}")
            finally:
                self.press(settings, "General")
                self.close_window(settings)

            problems += self.utility_windows_announced(reader)

            if not os.access(QML, os.X_OK):
                self.fail(f"Qt's QML runtime {QML} is not installed; scripts/setup installs it")
            reader.quiet()
            opened = time.monotonic()
            plain = subprocess.Popen([QML, os.path.join(HERE, "plain_window.qml")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                window = d.wait_for(lambda: next(iter(self.windows_named("Plain controls")), None), 20,
                                    "the plain window")
                d.wait_for(lambda: self.focused(window), 10, "the plain window to take the keys")
                problems += self.misheard(self.tab_round(reader, window, "plain window", opened), "plain window")
            finally:
                plain.kill()
                plain.wait(timeout=10)
        finally:
            reader.stop()
        self.report()
        self.assertEqual(problems, [], "windows by ear (all it said in screen-reader-speech.txt)")

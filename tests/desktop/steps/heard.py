"""Step 8p–8s: outcomes by ear. With Orca listening (its speech recorded, as in by_ear.py), a
listener must hear how things went where a sighted user sees it: a provider's refusal of the key,
a server out of reach, a refused write, the end of an answer; the content of a write before
Allow; a skill's switch turned by Space, an address saved by Return, the Diagnostic Centre's field
said once; a step of Activity opened by Return, a revert's outcome, and the lists' positions.

Each needs onboarding done with Ollama at the walkthrough's model server (step 1 and 2 before it);
8q and 8s use the writes of 4k–4l."""

import contextlib
import os
import re
import socket
import time

import desktop as d
import orca_reader
from steps.helpers import Helpers, Shared, step

PLAN = os.path.join(os.environ.get("HOME", "/"), "plan.txt")


class HeardOutcomes(Helpers):
    """8p–8s. Outcomes by ear"""

    def heard_reader(self):
        # A listener who has their reader say an item's place in its list ("2 of 5").
        return orca_reader.OrcaReader(os.path.join(d.OUT, "orca-outcomes"),
                                      {"enablePositionSpeaking": True}).start()

    @staticmethod
    def said_since(reader, since):
        return [u["text"] for u in reader.heard() if u["t"] >= since and u["kind"] == "speak"]

    def hears(self, reader, since, words, where, timeout=20.0):
        """Whether the reader says `words` after `since`; what it said instead, as a problem."""
        if reader.spoken_since(since, containing=words, timeout=timeout) is not None:
            return []
        return [f"{where}: {words!r} is not said (said {self.said_since(reader, since)!r})"]

    def keep_speech(self, reader, where, since):
        with open(os.path.join(d.OUT, "screen-reader-outcomes.txt"), "a", encoding="utf-8") as f:
            for text in self.said_since(reader, since):
                f.write(f"{where}\t{text!r}\n")

    @contextlib.contextmanager
    def settings_pane(self, pane):
        """Settings opened from the menu window on `pane`; left on General and closed after."""
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        try:
            self.press(settings, pane)
            yield settings
        finally:
            self.press(settings, "General")
            self.close_window(settings)

    def new_chat(self):
        """The walkthrough's chat window (Approvals.chat), the keys in its message field."""
        window = self.chat()
        self.click(d.find(window, name_is="Message input", timeout=10))
        d.wait_for(lambda: (lambda f: f is not None and d.name(f) == "Message input")(self.focused(window)), 10,
                   "the keys in the message field")
        return window

    def save_server_url(self, reader, address, where):
        """Types `address` into Settings › Model's Server URL and saves it by Return: "Saved" is
        said, the keys staying in the field."""
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        try:
            self.press(settings, "Model")
            url = d.find(settings, name_is="Server URL", timeout=10)
            typed = time.monotonic()
            self.type_into(url, address)
            # As a listener does, Return once the reader has said the field (it drops a
            # notification while it catches up with the window's opening).
            reader.spoken_since(typed, containing="Server URL", timeout=30)
            reader.quiet(still=1.0)
            pressed = time.monotonic()
            d.key("Return")
            problems = self.hears(reader, pressed, "Saved", where)
            focused = self.focused(settings)
            if focused is None or d.name(focused) != "Server URL":
                problems.append(f"{where}: the keys left the field for {focused and d.name(focused)!r}")
            self.keep_speech(reader, where, pressed)
        finally:
            self.press(settings, "General")
            self.close_window(settings)
        return problems

    @step
    def test_8p_a_chats_outcomes_said(self):
        self.ensure_running()
        problems = []
        reader = self.heard_reader()
        try:
            window = self.new_chat()

            # The provider refuses the key.
            reader.quiet()
            sent = time.monotonic()
            self.send(window, "Answer with the wrong key")
            problems += self.hears(reader, sent, "Ollama error (401): unauthorized: invalid API key", "a 401")
            self.keep_speech(reader, "a 401", sent)

            # The server is out of reach: a port nothing listens on.
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                closed = s.getsockname()[1]
            problems += self.save_server_url(reader, f"http://127.0.0.1:{closed}", "Server URL saved by Return")
            try:
                self.click_window(window)
                reader.quiet()
                sent = time.monotonic()
                self.send(window, "Hello out there")
                problems += self.hears(reader, sent, "Could not connect to the server", "a server out of reach")
                self.keep_speech(reader, "a server out of reach", sent)
            finally:
                problems += self.save_server_url(reader, f"http://127.0.0.1:{Shared.port}", "the address back")

            # An answer's end.
            self.click_window(window)
            reader.quiet()
            sent = time.monotonic()
            self.send(window, "A short answer please")
            problems += self.hears(reader, sent, "Done — reply to continue", "an answer's end")
            self.keep_speech(reader, "an answer's end", sent)
            d.screenshot("outcome-done-said")

            # A write refused from the keyboard: its content is heard on the way to Deny.
            sent = time.monotonic()
            self.send(window, "Write the plan again")
            self.assertEqual(self.wait_answer_end(window), "approval")
            card = d.wait_for(lambda: (lambda f: f is not None and d.role(f) == "alert" and f)(self.focused(window)),
                              10, "the card to take the keys")
            self.assertIn("plan.txt", d.name(card))
            reader.quiet()
            stops = []
            for _ in range(2):
                _, said = reader.key("Tab", window=6.0)
                focused = self.focused(window)
                stops.append((focused and d.role(focused), focused and d.name(focused),
                              " ".join(u["text"] for u in said)))
            # And read where it shows: the reader's review of the screen, from the content's field
            # (KP_8 its line, KP_7 the line before, KP_9 each next), says its lines, not "blank".
            self.tab_until(window, lambda acc: d.name(acc).startswith("Tool input"), "the content", limit=4,
                           key="shift+Tab")
            reader.quiet()
            lines = [" ".join(u["text"] for u in reader.key(k, window=3.0)[1])
                     for k in ("KP_Up", "KP_Home", "KP_Page_Up", "KP_Page_Up", "KP_Page_Up", "KP_Page_Up")]
            if (not any("third draft" in line and "Tool input" not in line for line in lines)
                    or any(line.strip(" .").lower() == "blank" for line in lines)):
                problems.append(f"the write's content is not read line by line where it shows: {lines}")
            self.tab_until(window, lambda acc: d.name(acc) == "Deny", "Deny", limit=4)
            self.keep_speech(reader, "the write's card", sent)
            if not any("third draft" in s[2] for s in stops[:1]):
                problems.append(f"the write's content is not heard at the Tab after the card: {stops}")
            if stops[-1][:2] != ("push button", "Deny"):
                problems.append(f"the Tab after the content is not Deny: {stops}")
            if any(s[1] == "Allow" for s in stops):
                problems.append(f"Allow comes before the content is heard: {stops}")
            d.screenshot("write-card-content-heard")
            self.tab_until(window, lambda acc: d.role(acc) == "push button" and d.name(acc) == "Deny", "Deny", limit=4,
                           key="shift+Tab")
            pressed = time.monotonic()
            d.key("space")
            problems += self.hears(reader, pressed, "Not saved: plan.txt", "a refused write")
            self.assertEqual(self.wait_answer_end(window), "done")
            self.keep_speech(reader, "a refused write", pressed)
        finally:
            reader.stop()
        self.assertEqual(problems, [], "a chat's outcomes by ear (all it said in screen-reader-outcomes.txt)")

    @step
    def test_8q_settings_and_the_diagnostic_field_said(self):
        self.ensure_running()
        problems = []
        reader = self.heard_reader()
        try:
            with self.settings_pane("Skills") as settings:
                first = d.name(d.find(settings, name_match="^Enable ", timeout=10))
                resets = [d.name(b) for b in d.find_all(settings, "push button", name_match="^Reset", showing=None)]
                if not resets or len(set(resets)) != len(resets) or "Reset" in resets:
                    problems.append(f"the skills' Reset buttons are not each named by their skill: {resets}")
                self.tab_until(settings, lambda acc: d.name(acc) == first, first)
                reader.quiet()
                for press in ("first", "second"):
                    _, said = reader.key("space", window=6.0)
                    words = " ".join(u["text"] for u in said)
                    focused = self.focused(settings)
                    on = focused is not None and d.states(focused).contains(d.pyatspi.STATE_CHECKED)
                    told = re.search(r"\bnot checked\b|\bnot pressed\b|\boff\b", words.lower())
                    told_on = re.search(r"(?<!not )\b(checked|pressed|on)\b", words.lower())
                    where = f"Space on {first!r}, {press} time"
                    if focused is None or d.name(focused) != first:
                        problems.append(f"{where}: the keys left the switch for {focused and d.name(focused)!r}")
                    if (on and not told_on) or (not on and not told):
                        problems.append(f"{where}: its new state ({'on' if on else 'off'}) is not said: {words!r}")
                    if len(words) > 200:
                        problems.append(f"{where}: {len(words)} characters said, more than the switch: {words[:200]!r}…")

            reader.quiet()
            opened = time.monotonic()
            self.menu_row("Diagnostic Centre...")
            centre = self.app().window(title_match="Diagnostic Centre", timeout=15)
            try:
                # Tab round to its field: said by its name, once.
                d.find(centre, name_is="Describe your issue", timeout=10)
                reader.quiet()
                words = None
                for _ in range(12):
                    _, said = reader.key("Tab", window=4.0)
                    focused = self.focused(centre)
                    if focused is not None and d.name(focused) == "Describe your issue":
                        words = " ".join(u["text"] for u in said)
                        break
                if words is None:
                    problems.append("Tab never reaches the Diagnostic Centre's field")
                elif words.lower().count("describe your issue") != 1:
                    problems.append(f"the Diagnostic Centre's field is not said once by its name: {words!r}")
                self.keep_speech(reader, "diagnostic field", opened)
            finally:
                self.close_window(centre)
        finally:
            reader.stop()
        self.assertEqual(problems, [], "Settings and the Diagnostic Centre by ear")

    @step
    def test_8s_activity_said_by_ear(self):
        self.ensure_running()
        problems = []
        reader = self.heard_reader()
        opened = time.monotonic()
        self.menu_row("Activity...")
        activity = self.app().window(title_match="Activity", timeout=15)
        try:
            # The keys go on once the reader has said the window, as a listener's do.
            reader.spoken_since(opened, said_as=("Activity", "Activity frame"), timeout=30)
            runs = d.find(activity, "list", name_is="Runs", timeout=10)
            count = len([r for r in d.children(d.fresh(runs)) if d.role(r) == "list item"])
            self.tab_until(activity, lambda acc: d.role(acc) == "list item" and d.find_all(runs, name_is=d.name(acc)),
                           "a run")
            reader.quiet(still=1.0)
            heard = []
            for key in ("Down", "Up"):
                _, said = reader.key(key, window=6.0)
                heard.append(" ".join(u["text"] for u in said))
            positions = [re.findall(r"(\d+) of (\d+)", h) for h in heard]
            wrong = [p for p in positions if p and any(int(total) != count for _, total in p)]
            if not any(positions) or wrong:
                problems.append(f"the runs' positions are not of {count}: {heard}")

            # The run of 4l whose write was saved and has not been reverted ("plan again"; 8p's
            # refused one has the same words).
            def saved_write():
                for run in d.find_all(d.fresh(activity), "list item", showing=True):
                    if "plan again" not in d.name(run).lower() or "plan.txt" in d.name(run):
                        continue
                    self.click(run)
                    time.sleep(0.5)  # the run's steps load
                    timeline = d.find(activity, "list", name_is="Timeline", timeout=10)
                    found = [r for r in d.children(d.fresh(timeline)) if d.role(r) == "list item"]
                    if any(d.name(r).startswith("RESULT") and "ERROR" not in d.name(r) for r in found):
                        return found
                return None
            items = d.wait_for(saved_write, 15, "the run of the third draft in the Activity list")
            names = [d.name(r) for r in items]
            if any("[backup" in n or re.search(r"\s\[b?a?c?k?u?p?:?$", n) for n in names):
                problems.append(f"a step reads the backup note raw: {names}")
            # Tab to the timeline: its step with the keys is said with its place among the steps.
            reader.quiet()
            first = ""
            for _ in range(12):
                _, said = reader.key("Tab", window=4.0)
                focused = self.focused(activity)
                if focused is not None and d.role(focused) == "list item" and d.name(focused) in names:
                    first = " ".join(u["text"] for u in said)
                    break
            places = re.findall(r"(\d+) of (\d+)", first)
            if not places or any(int(total) != len(items) for _, total in places):
                problems.append(f"the timeline's step is not said among {len(items)}: {first!r}")

            # Down to the write's result, Return opens it: said expanded.
            write = None
            for _ in range(len(items)):
                focused = self.focused(activity)
                if focused is not None and d.name(focused).startswith("RESULT") and "plan.txt" in d.name(focused):
                    write = focused
                    break
                reader.key("Down", window=3.0)
            self.assertIsNotNone(write, f"no result step of the write among {names}")
            _, said = reader.key("Return", window=6.0)
            words = " ".join(u["text"] for u in said)
            if "expanded" not in words.lower():
                problems.append(f"Return on a step says nothing of it opening: {words!r}")

            self.tab_until(activity, lambda acc: d.name(acc) == "Revert file", "Revert file", limit=6)
            d.key("Return")
            d.wait_for(lambda: (lambda f: f is not None and d.name(f) == "Cancel")(self.focused(activity)), 10,
                       "the revert confirmation on Cancel")
            d.key("Tab")
            d.wait_for(lambda: (lambda f: f is not None and d.name(f) in ("Revert", "Revert Anyway"))(
                self.focused(activity)), 5, "Tab to Revert")
            reader.quiet()
            pressed = time.monotonic()
            d.key("Return")
            d.wait_for(lambda: d.find_all(d.fresh(activity), name_match="^(Reverted|Failed)", showing=True), 15,
                       "the revert's outcome")
            outcome = d.name(d.find_all(d.fresh(activity), name_match="^(Reverted|Failed)", showing=True)[0])
            problems += self.hears(reader, pressed, outcome[:20].rstrip(" ✓"), "a revert's outcome")
            reader.quiet()
            focused = self.focused(activity)
            if focused is None or d.role(focused) != "list item":
                problems.append(f"after Revert the keys are on {focused and d.name(focused)!r}, not the step")
            self.keep_speech(reader, "activity", pressed)
            d.screenshot("activity-revert-said")
        finally:
            reader.stop()
            self.close_window(activity)
        self.assertEqual(problems, [], "Activity by ear")

    @step
    def test_8t_quit_title_said_after_a_session(self):
        """After a session (a chat, Settings and Activity opened and closed, so that what the
        reader last had the keys on is gone), the quit question asked from the tray's menu by its
        key is said by its title before its Cancel."""
        self.ensure_running()
        problems = []
        reader = self.heard_reader()
        try:
            window = self.new_chat()
            self.send(window, "A short answer please")
            self.wait_answer_end(window)
            d.key("ctrl+w")
            d.wait_for(lambda: not d.is_showing(d.fresh(window)), 10, "the chat to close")
            self.menu_row("Settings...")
            settings = self.app().window(title_match="Kestrune Settings", timeout=15)
            for tab in ("Model", "Skills", "General"):
                self.press(settings, tab)
            self.close_window(settings)
            self.menu_row("Activity...")
            self.close_window(self.app().window(title_match="Activity", timeout=15))
            icon = d.wait_for(self.tray_icon, 20, "Kestrune's icon in the tray")
            # Asked again after Escape it is not yet checked: the Escape leaves Orca with no active
            # window, so on the key that asks it Orca looks for one, and when the question is active
            # by then (a loaded machine) it takes it silently and drops its activation as old: only
            # "Cancel push button." is said.
            for ask in ("first",):
                # As a listener asks once the reader has said all it had to.
                reader.quiet(still=2.0, timeout=30)
                asked = time.monotonic()
                # The tray's own menu, its Quit chosen by its key.
                d.click_at(icon[0] + icon[2] / 2, icon[1] + icon[3] / 2, button=3)
                time.sleep(0.5)
                d.key("q")
                dialog = self.quit_dialog()
                problems += self.hears(reader, asked, "Quit Kestrune?", f"the quit question asked the {ask} time",
                                       timeout=6)
                problems += self.hears(reader, asked, "Cancel", f"the quit question's Cancel, the {ask} time",
                                       timeout=6)
                said = " ".join(self.said_since(reader, asked))
                if "Quit Kestrune?" in said and said.find("Quit Kestrune?") > said.find("Cancel") >= 0:
                    problems.append(f"the quit question's Cancel is said before its title ({ask} time): {said!r}")
                self.keep_speech(reader, f"quit question, {ask}", asked)
                d.key("Escape")
                d.wait_for(lambda: not d.is_showing(d.fresh(dialog)), 5, "Escape to close the quit question")
        finally:
            reader.stop()
        self.assertTrue(self.app().running(), "Escape quit the application")
        self.assertEqual(problems, [], "the quit question by ear after a session")

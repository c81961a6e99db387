"""Step 8v–8w: outcomes by keys and by ear. With Orca listening (its speech recorded, as in
heard.py), an action taken from the keyboard is said where it shows, and the keys are left on a
control afterwards: a skill created, its row's menu opened by Shift+F10 and the skill deleted in
Settings › Skills; a reply stopped by Stop; the Diagnostic Centre's re-run.

Each needs onboarding done with Ollama at the walkthrough's model server (step 1 and 2 before it)."""

import time

import desktop as d
from steps.heard import HeardOutcomes
from steps.helpers import step

SKILL = "Walkthrough Habit"


class OutcomesByKeys(HeardOutcomes):
    """8v–8w. Outcomes of actions taken by keys, said, with the keys left on a control"""

    def said_with_keys(self, reader, window, key, words, where):
        """Presses `key`: `words` must be said within a few seconds and a control have the keys."""
        reader.quiet()
        pressed = time.monotonic()
        d.key(key)
        problems = self.hears(reader, pressed, words, where, timeout=8.0)
        time.sleep(0.5)
        focused = self.focused(window)
        if focused is None or not d.name(focused):
            problems.append(f"{where}: the keys are left on nothing")
        self.keep_speech(reader, where, pressed)
        return problems

    @step
    def test_8v_a_skill_made_opened_and_deleted_by_keys(self):
        self.ensure_running()
        problems = []
        reader = self.heard_reader()
        try:
            with self.settings_pane("Skills") as settings:
                self.tab_until(settings, lambda acc: d.name(acc) == "Add Skill", "Add Skill", limit=60)
                d.key("space")
                name = d.find(settings, "text", name_is="Name", timeout=10)
                d.wait_for(lambda: self.focused(settings) is not None and d.name(self.focused(settings)) == "Name",
                           10, "the sheet's name field to take the keys")
                d.type_text(SKILL)
                d.wait_for(lambda: SKILL in d.text_of(name), 5, "the name typed")
                # Back from the name: forward, the instructions' field takes Tab as text.
                self.tab_until(settings, lambda acc: d.name(acc) == "Create", "Create", limit=10, key="shift+Tab")
                problems += self.said_with_keys(reader, settings, "space", f"Created “{SKILL}”", "a skill created")
                d.screenshot("outcome-skill-created")

                switch = self.tab_until(settings, lambda acc: d.name(acc) == f"Enable {SKILL}", "the new switch",
                                        limit=60)
                problems += self.said_with_keys(reader, settings, "shift+F10", "Edit", "the row's menu by Shift+F10")
                d.screenshot("outcome-skill-menu")
                d.key("Escape")
                d.wait_for(lambda: (lambda f: f is not None and d.name(f) == d.name(switch))(self.focused(settings)),
                           10, "the keys back on the switch after the menu")

                self.tab_until(settings, lambda acc: d.name(acc) == f"Delete {SKILL}", "its Delete", limit=6,
                               key="shift+Tab")
                d.key("space")
                self.tab_until(settings, lambda acc: d.name(acc) == "Delete Skill", "Delete Skill", limit=6)
                problems += self.said_with_keys(reader, settings, "space", f"Deleted “{SKILL}”", "a skill deleted")
                d.screenshot("outcome-skill-deleted")
        finally:
            reader.stop()
        self.assertEqual(problems, [], "a skill's outcomes by keys (all said in screen-reader-outcomes.txt)")

    @step
    def test_8w_a_stop_and_a_rerun_said(self):
        self.ensure_running()
        problems = []
        reader = self.heard_reader()
        try:
            window = self.new_chat()
            self.hold_stream("slowly", (0.1,))
            self.send(window, "Now answer slowly")
            d.wait_for(lambda: "Stop agent" in self.buttons(window), 20, "the reply to stream")
            self.tab_until(window, lambda acc: d.name(acc) == "Stop agent", "Stop agent", limit=20)
            problems += self.said_with_keys(reader, window, "space", "Stopped", "a reply stopped by keys")
            d.wait_for(lambda: "Send message" in self.buttons(window), 10, "the reply to stop")
            if not d.find_all(window, name_match="^Stopped", showing=True):
                problems.append("nothing on screen says the reply stopped")
            d.screenshot("outcome-stopped")
            self.release_stream(every=True)

            self.menu_row("Diagnostic Centre...")
            centre = self.app().window(title_match="Diagnostic Centre", timeout=15)
            try:
                summary_words = r"^\d+ issues? found$|^All systems healthy$"
                d.find(centre, name_match=summary_words, showing=True, timeout=30)
                self.tab_until(centre, lambda acc: d.name(acc) == "Re-run diagnostics", "Re-run", limit=40,
                               key="shift+Tab")
                summary = d.name(d.find(centre, name_match=summary_words, showing=True, timeout=5))
                problems += self.said_with_keys(reader, centre, "space", summary,
                                                "the Diagnostic Centre's re-run")
                d.screenshot("outcome-rerun")
            finally:
                self.close_window(centre)
        finally:
            reader.stop()
        self.assertEqual(problems, [], "a stop and a re-run by keys (all said in screen-reader-outcomes.txt)")

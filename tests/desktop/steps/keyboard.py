"""Step 8: every window from the keyboard and to a screen reader: named controls, Activity by keys
alone, its Why? explanation, and Escape or Ctrl+W closing the utility windows."""

import os
import time

import desktop as d
from steps.helpers import UTILITY_WINDOWS, Helpers, step


class KeyboardAndScreenReader(Helpers):
    """8. Every window from the keyboard and to a screen reader"""

    # The roles of controls a person acts on; each needs a name that says what it does.
    INTERACTIVE = ("push button", "toggle button", "check box", "radio button", "entry", "password text",
                   "combo box", "list item", "menu item", "check menu item", "radio menu item", "slider",
                   "spin button", "page tab", "link", "list", "table", "tree", "text")

    def unnamed_controls(self, window, where):
        """Writes the window's tree and gives its interactive controls that have no name."""
        d.dump(window, os.path.join(d.OUT, f"names-{where}.txt"))
        unnamed = []
        for acc, _ in d.walk(d.fresh(window), showing_only=True):
            if d.role(acc) in self.INTERACTIVE and not d.name(acc).strip():
                try:
                    box = d.extents(acc)
                except Exception:
                    continue
                unnamed.append(f"{where}: {d.role(acc)} at {box}")
        return unnamed

    @step
    def test_8a_every_window_names_its_controls(self):
        self.ensure_running()
        unnamed = []
        _, menu = self.open_menu()
        unnamed += self.unnamed_controls(menu, "menu")
        d.key("Escape")
        for row, title, what in UTILITY_WINDOWS:
            where = what.replace(" ", "-")
            self.menu_row(row)
            window = self.app().window(title_match=title, timeout=15)
            self.settled(lambda: self.tree_of(window), 15, f"the {what} window to come to rest")
            unnamed += self.unnamed_controls(window, where)
            if where == "settings":
                for section in [n for n, b in self.buttons(window).items() if d.role(b) == "page tab"]:
                    self.press(window, section)
                    self.settled(lambda: self.tree_of(window), 15, f"the {section} settings to come to rest")
                    unnamed += self.unnamed_controls(window, f"settings-{section}")
            self.close_window(window)
        d.key("ctrl+alt+space")
        chat = d.wait_for(lambda: self.chat_windows() and self.chat_windows()[-1], 15, "a chat window")
        d.find(chat, name_is="Message input", timeout=15)
        self.settled(lambda: self.tree_of(chat), 15, "the chat window to come to rest")
        unnamed += self.unnamed_controls(chat, "chat")
        self.close_window(chat)
        self.assertEqual(unnamed, [], "controls a screen reader cannot name (trees in names-*.txt)")

    @step
    def test_8b_activity_by_keyboard_alone(self):
        self.ensure_running()
        self.menu_row("Activity...")
        window = self.app().window(title_match="Activity", timeout=15)
        time.sleep(1)
        self.click_window(window)  # the title bar: the window takes the keys, nothing inside is pressed
        try:
            row = self.tab_until(window, lambda acc: d.role(acc) == "list item", "a run in the list")
            first = d.name(row)
            d.key("Down")
            moved = d.wait_for(lambda: (lambda now: now is not None and d.name(now) != first and now)(
                self.focused(window)), 5, "the arrow to choose the next run")
            self.assertEqual(d.role(moved), "list item")
            d.wait_for(lambda: d.states(moved).contains(d.pyatspi.STATE_SELECTED), 5, "the run to be selected")
            d.screenshot("activity-keyboard-run")
            why = self.tab_until(window, lambda acc: d.role(acc) == "push button" and d.name(acc) == "Why?",
                                 "the Why? button")
            d.key("Return")
            d.find(self.app().accessible(), name_is="Explanation", timeout=10)
            d.screenshot("activity-keyboard-why")
            d.key("Escape")
        finally:
            self.close_window(window)

    @step
    def test_8c_why_explanation_inside_and_uncovered(self):
        self.ensure_running()
        self.menu_row("Activity...")
        window = self.app().window(title_match="Activity", timeout=15)
        time.sleep(1)
        try:
            box = d.extents(d.fresh(window))
            runs = [r for r in d.find_all(window, "list item", showing=True)]
            self.assertTrue(runs, "no run in the Activity list")
            self.click(runs[0])
            why = d.find(window, "push button", name_is="Why?", timeout=10)
            self.click(why)  # the pointer stays on Why? while the explanation comes
            text = d.wait_for(lambda: next((t for t in d.find_all(d.fresh(self.app().accessible()), showing=True)
                                            if "walkthrough-explained" in d.name(t)),
                                           None), 30, "the explanation")
            time.sleep(1.0)  # past the hover card's delay
            d.screenshot("why-explanation")
            shown = d.name(text)
            problems = [f"raw Markdown {marker!r} in {shown!r}" for marker in ("```", "**") if marker in shown]
            popover = d.extents(text)
            if not d.inside(popover, box, slack=0):
                problems.append(f"the explanation {popover} is outside the window {box}")
            for tip in self.tooltips(window):
                tx, ty, tw, th = d.extents(tip)
                px, py, pw, ph = popover
                if tx < px + pw and px < tx + tw and ty < py + ph and py < ty + th:
                    problems.append(f"{d.name(tip)!r} at {(tx, ty, tw, th)} covers the explanation {popover}")
            d.key("Escape")
            self.assertEqual(problems, [], "the Why? explanation")
        finally:
            self.close_window(window)

    @step
    def test_8d_escape_closes_utility_windows(self):
        self.ensure_running()
        for row, title, what in UTILITY_WINDOWS:
            self.menu_row(row)
            window = self.app().window(title_match=title, timeout=15)
            time.sleep(0.5)
            self.click_window(window)  # the title bar: the window takes the keys
            d.key("Escape")
            d.wait_for(lambda: not d.is_showing(d.fresh(window)), 5, f"Escape to close the {what} window")
        # The tutorial, replayed from Settings, and Settings by Ctrl+W.
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        self.press(settings, "Replay Tutorial")
        tutorial = self.app().window(title="Kestrune Tutorial", timeout=15)
        time.sleep(0.5)
        self.click_window(tutorial)
        d.key("Escape")
        d.wait_for(lambda: not d.is_showing(d.fresh(tutorial)), 5, "Escape to close the tutorial")
        self.click_window(settings)
        d.key("ctrl+w")
        d.wait_for(lambda: not d.is_showing(d.fresh(settings)), 5, "Ctrl+W to close Settings")

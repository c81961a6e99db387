"""Step 2c: every window opened and closed while a screen reader listens on the accessibility bus
(the walkthrough's listener, on from its start), the chat window and Settings after their file
dialogs have been open: Kestrune is alive after each close and its log holds no crash.
Step 2d: what the bus carries to a reader listening for every event, as Orca does, for a chat
window opened by the hot key, one Tab in it and its close; 2e the same for Settings taken to its
Skills pane and for the Activity window, opened and closed."""

import json
import os
import subprocess
import time

import desktop as d
from steps.helpers import UTILITY_WINDOWS, Helpers, asked, step

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Events a reader may be sent for a chat window opened, for one Tab and for the window closed:
# a reader answers each, and thousands held it seconds behind the keys.
EVENT_BOUNDS = {"open": 150, "tab": 8, "close": 30}
# Settings taken to Skills builds its twenty-odd skill rows, about 300 events today (390 when its
# hidden confirmations and sheet were built at once and each row's name was said twice).
SETTINGS_ON_SKILLS_EVENT_BOUNDS = {"open": 330, "close": 40}
WINDOW_EVENT_BOUNDS = {"open": 450, "close": 40}


class ClosingUnderAScreenReader(Helpers):
    """2c. Windows closed while a screen reader listens"""

    def closed_alive(self, what, window, close):
        close()
        d.wait_for(lambda: not d.alive(window) or not d.is_showing(d.fresh(window)), 10, f"the {what} to close")
        # A window is destroyed just after it hides, and the crash came while it was torn down.
        time.sleep(1.0)
        self.assertTrue(self.app().running(), f"Kestrune ended when the {what} closed")
        self.assert_no_crash(f"closing the {what}")

    def dialog_opened_and_cancelled(self, window, button, title):
        """Opens one of Qt's file dialogs, as a person choosing a file would, and cancels it."""
        self.press(window, button)
        d.wait_for(lambda: d.find_all(window, name_is=title, showing=True), 10, f"the {title} dialog")
        time.sleep(0.3)
        d.key("Escape")
        d.wait_for(lambda: not d.find_all(d.fresh(window), name_is=title, showing=True), 10,
                   f"the {title} dialog to close")

    @step
    def test_2c_windows_close_under_a_screen_reader(self):
        _, menu = self.open_menu()
        self.closed_alive("menu window", menu, lambda: d.key("Escape"))
        for row, title, what in UTILITY_WINDOWS:
            for how in ("Escape", "alt+F4"):
                self.menu_row(row)
                window = self.app().window(title_match=title, timeout=15)
                self.settled(lambda: self.tree_of(window), 15, f"the {what} window to come to rest")
                self.click_window(window)
                self.closed_alive(f"{what} window ({how})", window, lambda: d.key(how))
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        self.press(settings, "Data")
        self.dialog_opened_and_cancelled(settings, "Export Sessions (JSON)", "Export Sessions")
        self.press(settings, "General")
        self.press(settings, "Replay Tutorial")
        tutorial = self.app().window(title="Kestrune Tutorial", timeout=15)
        self.click_window(tutorial)
        self.closed_alive("tutorial", tutorial, lambda: d.key("Escape"))
        self.click_window(settings)
        self.closed_alive("settings window (Ctrl+W)", settings, lambda: d.key("ctrl+w"))

        # A chat window with a conversation in it, closed by Ctrl+W and by the window manager.
        for how in ("ctrl+w", "alt+F4"):
            before = len(self.chat_windows())
            d.key("ctrl+alt+space")
            chat = d.wait_for(lambda: len(self.chat_windows()) > before and self.chat_windows()[-1], 15,
                              "a chat window")
            self.send(chat, "A short one, please")
            self.assertEqual(self.wait_answer_end(chat), "done")
            self.dialog_opened_and_cancelled(chat, "Attach file", "Attach Files")
            self.click_window(chat)
            self.closed_alive(f"chat window ({how})", chat, lambda: d.key(how))

        self.menu_row("Quit Kestrune")
        dialog = self.quit_dialog()
        self.closed_alive("quit question", dialog, lambda: d.key("Escape"))


    # -----------------------------------------------------------------------------------------
    # 2d. The events of one chat window

    def bus_counts(self, counter, log):
        """The counts so far, as the counter writes them when asked."""
        return asked(counter, log, "the event counter's figures")

    def quiet_counts(self, counter, log):
        """The counts once a second goes by without an event: what one action cost in the end."""
        last = self.bus_counts(counter, log)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(1.0)
            now = self.bus_counts(counter, log)
            if now["total"] == last["total"]:
                return now
            last = now
        self.fail("the accessibility bus never fell quiet")

    def counted(self, phases, out_name):
        """Runs each (name, action) of `phases` in turn while a listener for every event counts
        what the bus carries; gives, and writes to `out_name`, the events of each phase."""
        log = os.path.join(d.OUT, out_name.replace(".json", ".jsonl"))
        open(log, "w").close()
        counter = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "event_counter.py"), log])
        counts = []
        try:
            d.wait_for(lambda: open(log).read(), 10, "the event counter to listen")
            counts.append(self.quiet_counts(counter, log))
            for _, action in phases:
                action()
                counts.append(self.quiet_counts(counter, log))
        finally:
            counter.terminate()
            counter.wait(timeout=10)
        figures = {}
        for (what, _), start, end in zip(phases, counts, counts[1:]):
            by_type = {k: end["by_type"].get(k, 0) - start["by_type"].get(k, 0) for k in end["by_type"]}
            figures[what] = {"events": end["total"] - start["total"],
                             "from_destroyed": end["from_destroyed"] - start["from_destroyed"],
                             "by_type": {k: v for k, v in sorted(by_type.items(), key=lambda kv: -kv[1]) if v}}
        with open(os.path.join(d.OUT, out_name), "w") as f:
            json.dump(figures, f, indent=2)
        return figures

    def check_bounds(self, where, figures, bounds):
        print(f"events on the accessibility bus, {where}: " + ", ".join(
            f"{what} {figures[what]['events']} ({figures[what]['from_destroyed']} from destroyed objects)"
            for what in figures), flush=True)
        for what, bound in bounds.items():
            self.assertLessEqual(figures[what]["events"], bound,
                                 f"the {where}'s {what} sent a screen reader {figures[what]['events']} "
                                 f"events: {figures[what]['by_type']}")

    @step
    def test_2d_events_for_a_chat_window(self):
        chat = {}

        def open_chat():
            before = len(self.chat_windows())
            d.key("ctrl+alt+space")
            chat["window"] = d.wait_for(lambda: len(self.chat_windows()) > before and self.chat_windows()[-1], 15,
                                        "a chat window")
            # The hot key leaves the keys where typing goes: the new chat's message field.
            field = d.wait_for(lambda: (lambda f: f if f is not None and d.name(f) == "Message input" else None)(
                self.focused(chat["window"])), 5, "the keys in the new chat's message field")
            self.assertEqual(d.role(field), "text")

        def close_chat():
            d.key("ctrl+w")
            d.wait_for(lambda: not d.alive(chat["window"]) or not d.is_showing(d.fresh(chat["window"])), 10,
                       "the chat window to close")

        figures = self.counted((("open", open_chat), ("tab", lambda: d.key("Tab")), ("close", close_chat)),
                               "bus-events-per-chat-window.json")
        self.check_bounds("chat window", figures, EVENT_BOUNDS)

    @step
    def test_2e_events_for_settings_on_skills_and_activity(self):
        """Settings opened and taken to its Skills pane, then closed; the Activity window opened
        and closed: their hidden menus, confirmations and sheets cost a reader nothing."""
        held = {}

        def open_settings():
            self.menu_row("Settings...")
            held["settings"] = self.app().window(title_match="Kestrune Settings", timeout=15)
            self.press(held["settings"], "Skills")
            d.find(held["settings"], name_is="Built-in Skills", timeout=10)

        def open_activity():
            self.menu_row("Activity...")
            held["activity"] = self.app().window(title_match="Activity", timeout=15)
            d.find(held["activity"], name_is="Runs", timeout=10)

        def closing(name):
            def close():
                self.close_window(held[name])
                d.wait_for(lambda: not d.alive(held[name]) or not d.is_showing(d.fresh(held[name])), 10,
                           f"the {name} window to close")
            return close

        settings = self.counted((("open", open_settings), ("close", closing("settings"))),
                                "bus-events-per-settings-on-skills.json")
        activity = self.counted((("open", open_activity), ("close", closing("activity"))),
                                "bus-events-per-activity-window.json")
        self.check_bounds("settings window on Skills", settings, SETTINGS_ON_SKILLS_EVENT_BOUNDS)
        self.check_bounds("activity window", activity, WINDOW_EVENT_BOUNDS)

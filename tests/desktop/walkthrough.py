#!/usr/bin/python3
"""The desktop walkthrough: Kestrune as a new user meets it, on a real X desktop.

One application runs for the whole walkthrough; the steps run in order and each asserts what a
person would see, from the accessibility tree and /proc. A failing step names itself, saves a
screenshot and writes the window's accessibility tree beside it.

Steps that fail on today's code because of a fault another issue mends are marked with
`waits_for("<that issue's title>")`: expected to fail until that issue turns them on.
"""

import base64
import functools
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# The message field's caret blinks for ten seconds after the last key or click in it, then
# rests: idle is measured after that.
CARET_REST = 11
# With every window closed, the most the process may hold above what it held with one empty chat
# window (it gave back 8 MB more than that when this was set).
CLOSED_WITHIN_MB = 15
# The menu's rows that open a window: the row, the window's title, what the window is.
UTILITY_WINDOWS = (("Settings...", "Kestrune Settings", "settings"),
                   ("Activity...", "Activity", "activity"),
                   ("Scheduled Tasks...", "Scheduled Tasks", "scheduled tasks"),
                   ("Diagnostic Centre...", "Diagnostic Centre", "diagnostic centre"))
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
            if test.__name__ not in WAITING:
                traceback.print_exc(file=sys.stdout)  # at once: the summary comes minutes later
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
        open(Shared.requests_log, "w").close()
        port_file = os.path.join(tempfile.mkdtemp(), "port")
        Shared.server = subprocess.Popen([
            "/usr/bin/python3", os.path.join(HERE, "model_server.py"), "--port-file", port_file,
            "--requests-log", Shared.requests_log, "--read-path", "/etc/os-release"])
        Shared.port = int(d.wait_for(lambda: os.path.exists(port_file) and open(port_file).read(), 10,
                                     "the model server"))
        # An MCP server, so that a quit has a server (and its child) to end.
        data = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune")
        os.makedirs(data, mode=0o700, exist_ok=True)
        config = os.path.join(data, "mcp.json")
        with open(os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump({"mcpServers": {"walkthrough": {"command": "/usr/bin/python3",
                                                      "args": [os.path.join(HERE, "mcp_server.py")]}}}, f)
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

    def assert_frame_on_screen(self, window, what):
        """The window manager's frame, title bar included, lies on the screen: a title bar
        above the screen's top cannot be taken to move the window."""
        sw, sh = d.screen_size()
        frame = d.frame_of(window)
        self.assertTrue(d.inside(frame, (0, 0, sw, sh)), f"{what}'s frame {frame} is not entirely on {sw}x{sh}")
        return frame

    def assert_not_at_corner(self, window, what):
        x, y, w, h = d.extents(window)
        self.assertFalse(x <= 8 and y <= 40, f"{what} opened at the screen's corner: {(x, y, w, h)}")
        sw, _ = d.screen_size()
        self.assertFalse(x <= 2, f"{what} opened against the left edge of the screen: {(x, y, w, h)}")

    def assert_children_inside(self, window, what):
        box = d.extents(window)
        self.assertEqual(self.children_outside(window), [], f"{what} {box} has visible children outside it")

    def children_outside(self, window):
        box = d.extents(d.fresh(window))
        outside = []
        for acc, _ in d.walk(window, showing_only=True):
            if acc is window:
                continue
            try:
                inner = d.extents(acc)
            except Exception:
                continue
            if inner[2] <= 0 or inner[3] <= 0:
                continue
            if not d.inside(inner, box, slack=2):
                outside.append(f"{d.role(acc)} {d.name(acc)!r} {inner}")
        return outside

    def click(self, acc):
        x, y = d.centre(acc)
        d.click_at(x, y)

    def close_window(self, window):
        self.click_window(window)
        d.key("alt+F4")  # openbox closes the active window
        d.wait_for(lambda: not d.is_showing(window), 10, f"{d.name(window)} to close")

    def click_window(self, window):
        x, y, w, h = d.extents(window)
        # A click into the window's title bar activates it without pressing anything inside.
        d.click_at(x + w / 2, max(1, y - 10))

    # -----------------------------------------------------------------------------------------
    # 1. First launch: onboarding and the tutorial

    def buttons(self, window):
        """The showing buttons of `window` by name; the first of two with one name wins."""
        found = {}
        for b in d.find_all(window, showing=True):
            if d.role(b) in ("push button", "check box", "toggle button", "page tab", "menu item") and d.alive(b):
                found.setdefault(d.name(b), b)
        return found

    def press(self, window, *names, timeout=10.0):
        """Clicks the first showing button of `window` with one of `names`."""
        def lookup():
            found = self.buttons(window)
            return next((found[n] for n in names if n in found), None)
        def click_found():
            button = lookup()
            if button is None:
                return None
            self.click(button)  # fails when the control went between the look-up and the click
            return button
        return d.wait_for(click_found, timeout, f"a button {names} in {d.name(window)!r}")

    def field(self, window, accessible_name):
        return d.find(window, name_is=accessible_name,
                      name_match=None, timeout=10)

    def type_into(self, control, text):
        """Clicks into a field and types, as a person does; types again if keys were lost."""
        for attempt in range(3):
            self.click(control)
            d.key("ctrl+a")
            d.type_text(text)
            try:
                d.wait_for(lambda: text in d.text_of(control), 5, f"{text!r} in {d.name(control)!r}")
                return
            except d.StepFailure:
                if attempt == 2:
                    raise

    @step
    def test_1_onboarding(self):
        window = self.app().window(title="Welcome to Kestrune", timeout=60)
        x, y, w, h = self.assert_on_screen(window, "the onboarding window")
        sw, sh = d.screen_size()
        self.assertLess(abs((x + w / 2) - sw / 2), 40, f"onboarding not centred horizontally: {(x, y, w, h)}")
        self.assertLess(abs((y + h / 2) - sh / 2), 60, f"onboarding not centred vertically: {(x, y, w, h)}")

        def at_step(number):
            d.wait_for(lambda: d.find_all(window, name_is=f"Step {number} of 5", showing=True), 10,
                       f"onboarding step {number}")
            time.sleep(0.4)  # the page slides in
            self.assert_children_inside(window, f"onboarding step {number}")
            d.screenshot(f"onboarding-step-{number}")

        at_step(1)
        self.press(window, "Get started")
        at_step(2)
        self.type_into(self.field(window, "Name"), "Robin")
        self.press(window, "Continue", "Skip")
        at_step(3)
        ollama = self.press(window, "Local (Ollama)")
        d.wait_for(lambda: d.states(ollama).contains(d.pyatspi.STATE_CHECKED), 5, "Ollama chosen")
        self.press(window, "Continue", "Configure later")
        at_step(4)
        self.press(window, "Continue")
        at_step(5)
        self.press(window, "Open Kestrune")
        d.wait_for(lambda: not d.is_showing(window), 10, "the onboarding window to close")

        tutorial = self.app().window(title="Kestrune Tutorial")
        self.assert_on_screen(tutorial, "the tutorial")
        for number in range(1, 6):
            d.wait_for(lambda: d.find_all(tutorial, name_is=f"Step {number} of 5", showing=True), 10,
                       f"tutorial step {number}")
            time.sleep(0.3)
            self.assert_children_inside(tutorial, f"tutorial step {number}")
            d.screenshot(f"tutorial-step-{number}")
            found = self.buttons(tutorial)
            last = [n for n in found if n not in ("Skip", "Back", "Next")]
            self.press(tutorial, "Next", *last)
        d.wait_for(lambda: not d.is_showing(tutorial), 10, "the tutorial to close")

    # -----------------------------------------------------------------------------------------
    # 2. The tray icon, its menu window, and every window it opens

    def tray_icon(self):
        """The tray icon's extents: Kestrune's window docked in trayer's panel."""
        tree = d.run("xwininfo", "-root", "-tree")
        in_panel = False
        for line in tree.splitlines():
            if '("panel" "trayer")' in line:
                in_panel = True
            elif in_panel and '("kestrune" "Kestrune")' in line:
                match = d.re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
                w, h, x, y = (int(v) for v in match.groups())
                return x, y, w, h
        return None

    def open_menu(self):
        icon = d.wait_for(self.tray_icon, 20, "Kestrune's icon in the tray")
        menu = None
        for _ in range(3):
            d.click_at(icon[0] + icon[2] / 2, icon[1] + icon[3] / 2)
            try:
                menu = d.wait_for(self.menu_window, 5, "the menu window")
                break
            except d.StepFailure:
                continue
        self.assertIsNotNone(menu, "a click on the tray icon showed no menu window")
        return icon, menu

    def menu_window(self):
        """The showing menu window; a new chat window has the same title, "Kestrune"."""
        for w in d.children(d.fresh(self.app().accessible())):
            if d.name(w) == "Kestrune" and d.is_showing(w) and d.find_all(w, name_is="Quit Kestrune", showing=True):
                return w
        return None

    def menu_row(self, title):
        _, menu = self.open_menu()
        self.press(menu, title)
        return menu

    def check_utility_window(self, title, what):
        window = self.app().window(title=title, timeout=15)
        time.sleep(0.5)  # the window manager places it
        self.assert_on_screen(window, what)
        self.assert_not_at_corner(window, what)
        self.assert_children_inside(window, what)
        d.screenshot(what.replace(" ", "-"))
        return window

    @step
    def test_2_tray_and_windows(self):
        icon, menu = self.open_menu()
        box = self.assert_on_screen(menu, "the menu window")
        overlap = not (box[0] >= icon[0] + icon[2] or icon[0] >= box[0] + box[2]
                       or box[1] >= icon[1] + icon[3] or icon[1] >= box[1] + box[3])
        self.assertFalse(overlap, f"the menu window {box} covers its tray icon {icon}")
        self.assert_children_inside(menu, "the menu window")
        d.key("Escape")

        for row, title, what in UTILITY_WINDOWS:
            self.menu_row(row)
            window = self.app().window(title_match=title, timeout=15)
            self.check_utility_window(d.name(window), f"the {what} window")
            if what == "settings":
                self.point_at_model_server(window)
            self.close_window(window)

    def point_at_model_server(self, settings):
        self.press(settings, "Model")
        url = d.find(settings, name_is="Server URL", timeout=10)
        self.type_into(url, f"http://127.0.0.1:{Shared.port}")
        self.press(settings, "Save")
        d.find(settings, name_is="Saved", timeout=10)
        d.screenshot("settings-model-server")

    def diagnostics_log(self):
        path = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune", "diagnostics.log")
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @step
    def test_2b_no_browser_daemon_without_its_engine(self):
        """The browser engine is not installed in this home: the launch started no daemon, so no
        end of one reads as a crash in the log, and the Browser pane says why it is not running."""
        log = self.diagnostics_log()
        self.assertIn("[BrowserService] Browser daemon not started: the browser engine is not installed", log)
        self.assertNotIn("[daemon] started PID", log)
        self.assertNotIn("ended unexpectedly", log)
        nodes = [pid for pid in d.processes_with_environment("KESTRUNE_WALKTHROUGH_MARK", Shared.marker)
                 if "browser-daemon" in d.command_line(pid)]
        self.assertEqual(nodes, [], "a browser daemon runs although its engine is not installed")

        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        self.press(settings, "Browser")
        notice = d.find(settings, name_is="Not started: the browser engine is not installed. "
                                          "Install it under Setup below.", timeout=10)
        self.assertTrue(d.inside(d.extents(notice), d.extents(settings), slack=2),
                        f"the notice {d.extents(notice)} lies outside the window {d.extents(settings)}")
        d.find(settings, name_is="Stopped", timeout=5)
        d.screenshot("settings-browser-not-installed")
        self.press(settings, "General")
        self.close_window(settings)

    # -----------------------------------------------------------------------------------------
    # 3. The hot key opens a chat window; a second new chat does not hide the first

    def chat_windows(self):
        return [w for w in d.children(d.fresh(self.app().accessible()))
                if d.is_showing(w) and d.find_all(w, name_is="Message input", showing=True)]

    @step
    def test_3a_hot_key(self):
        before = len(self.chat_windows())
        d.move_pointer(800, 20)  # near the top: the window must still open with its title bar on screen
        d.key("ctrl+alt+space")
        first = d.wait_for(lambda: len(self.chat_windows()) > before and self.chat_windows()[-1], 15,
                           "a chat window after the hot key")
        time.sleep(0.5)
        Shared.chat = first
        Shared.observations["hot key frame"] = d.frame_of(first)
        time.sleep(CARET_REST)
        Shared.observations["idle empty %"] = self.app().idle_cpu_percent(10)
        Shared.observations["rss empty MB"] = self.app().rss_mb()
        print(f"  idle with an empty chat window: {Shared.observations['idle empty %']:.1f} % of a core, "
              f"{Shared.observations['rss empty MB']:.0f} MB resident")
        d.dump(self.app().accessible(), os.path.join(d.OUT, "explore-chat.txt"))
        d.screenshot("chat-window")

    @step
    def test_3b_hot_key_window_on_screen(self):
        sw, sh = d.screen_size()
        frame = Shared.observations["hot key frame"]
        self.assertTrue(d.inside(frame, (0, 0, sw, sh)),
                        f"the frame of the chat window opened by the hot key is not on {sw}x{sh}: {frame}")

    # The header's and the input bar's buttons, each with the rich card it carries (None: only
    # the plain hover help).
    HOVERED = (("New chat", "New Chat"), ("Pin window", "Pin Window"), ("View activity", "Activity"),
               ("Add folder", None), ("Attach file", None), ("Start voice input", "Voice Input"))

    def tooltips(self, window):
        return [t for t in d.find_all(d.fresh(window), showing=True) if d.role(t) == "tool tip" and d.alive(t)]

    @step
    def test_3c_hover_cards_inside_the_window(self):
        window = Shared.chat
        self.click_window(window)
        box = d.extents(d.fresh(window))
        rest = (box[0] + box[2] / 2, box[1] + box[3] / 3)  # over the empty transcript
        problems = []
        for control, card in self.HOVERED:
            button = d.find(window, name_is=control, timeout=10)
            d.move_pointer(*rest)
            d.wait_for(lambda: not self.tooltips(window), 5, "no tooltip before the next button")
            d.move_pointer(*d.centre(button))
            try:
                d.wait_for(lambda: self.tooltips(window) or None, 5, f"hover help of {control!r}")
            except d.StepFailure:
                problems.append(f"{control}: no hover help")
                continue
            time.sleep(0.8)  # by now the other kind of help would show too, were it going to
            shown = self.tooltips(window)
            names = [d.name(t) for t in shown]
            d.screenshot("hover-" + control.lower().replace(" ", "-"))
            if len(shown) != 1:
                problems.append(f"{control}: {len(shown)} tooltips at once {names}")
            if card and f"Tooltip: {card}" not in names:
                problems.append(f"{control}: its card {card!r} is not shown, only {names}")
            for tip in shown:
                if not d.inside(d.extents(tip), box, slack=2):
                    problems.append(f"{control}: {d.name(tip)!r} at {d.extents(tip)} is outside the window {box}")
        d.move_pointer(*rest)
        self.assertEqual(problems, [], "the hover help of the chat window's buttons")

    @step
    def test_3d_model_menu_closes_on_a_choice(self):
        window = Shared.chat
        box = d.extents(d.fresh(window))
        menu_button = d.find(window, name_match="^Model: ", timeout=10)
        self.click(menu_button)
        menu = d.wait_for(lambda: next((m for m in d.find_all(d.fresh(window), showing=True)
                                        if d.role(m) == "popup menu"), None), 10, "the model menu")
        # The chosen model (a local one after step 2) can be below the menu's end: scrolled to
        # with the wheel, as a person would.
        mx, my, mw, mh = d.extents(menu)
        d.move_pointer(mx + mw // 2, my + mh // 2)

        def selected_row():
            row = next((r for r in d.find_all(d.fresh(window), showing=True)
                        if d.role(r) == "menu item" and d.name(r).startswith("Selected: ")), None)
            if row is not None and d.inside(d.extents(row), (mx, my, mw, mh), slack=2):
                return row
            d.run("xdotool", "click", "--repeat", "3", "--delay", "30", "5")
            return None
        d.wait_for(selected_row, 20, "the model menu's selected row")
        # The wheel's scrolling runs on for a moment: clicked once the row stays put.
        last = [None]

        def settled_row():
            row = selected_row()
            box_now = row is not None and d.extents(row)
            still = box_now and box_now == last[0]
            last[0] = box_now
            time.sleep(0.3)
            return row if still else None
        choice = d.wait_for(settled_row, 10, "the model menu's selected row, settled")
        d.screenshot("model-menu")
        # Rows scrolled past the menu's edge are clipped by it: the menu itself must be inside.
        self.assertTrue(d.inside(d.extents(menu), box, slack=2),
                        f"the model menu {d.extents(menu)} is outside the chat window {box}")
        self.click(choice)
        d.wait_for(lambda: not any(d.role(r) == "menu item" for r in d.find_all(d.fresh(window), showing=True)), 5,
                   "the model menu to close after a choice")

    @step
    def test_3e_grant_folder_dialog_inside_the_window(self):
        window = Shared.chat
        self.click_window(window)
        box = d.extents(d.fresh(window))
        self.click(d.find(window, name_is="Add folder", timeout=10))
        grant = d.find(window, "push button", name_is="Grant Access", timeout=10)
        time.sleep(1.0)  # the pointer rests where it clicked, past the hover help's delay
        d.screenshot("grant-folder-dialog")
        problems = []
        for name in ("Grant Access", "Cancel"):
            button = d.find(window, "push button", name_is=name, timeout=5)
            if not d.inside(d.extents(button), box, slack=0):
                problems.append(f"{name!r} at {d.extents(button)} is outside the window {box}")
        problems += [f"{d.name(t)!r} covers the dialog" for t in self.tooltips(window)]
        self.click(d.find(window, "push button", name_is="Cancel", timeout=5))
        d.wait_for(lambda: not d.alive(grant) or not d.is_showing(grant), 5, "the dialog to close")
        self.assertEqual(problems, [], "the Grant Folder Access dialog at the chat window's size")

    @step
    def test_3f_attach_file_by_keyboard(self):
        window = Shared.chat
        path = os.path.join(os.environ["HOME"], "Documents", "walkthrough-notes.txt")
        with open(path, "w") as f:
            f.write("notes\n")
        self.click_window(window)
        self.press(window, "Attach file")
        d.wait_for(lambda: d.find_all(window, name_is="Attach Files", showing=True), 10, "the attach dialog")
        time.sleep(0.3)
        d.screenshot("attach-dialog")
        # The path typed into the dialog's location field (Ctrl+L), as a keyboard user chooses.
        d.key("ctrl+l", "ctrl+a")
        d.type_text(path)
        d.key("Return")
        chip = d.find(window, "push button", name_is="Remove walkthrough-notes.txt", timeout=10)
        self.assertFalse(d.find_all(window, name_is="Attach Files", showing=True), "the dialog stayed open")
        self.assertTrue(d.inside(d.extents(chip), d.extents(d.fresh(window)), slack=2), "the chip is outside the window")
        d.screenshot("attach-chip")
        self.click(chip)  # the conversation below starts without it
        d.wait_for(lambda: not d.find_all(window, name_is="Remove walkthrough-notes.txt", showing=True), 5,
                   "the chip to go")

    @step
    def test_3g_tab_leaves_the_message_field(self):
        window = Shared.chat
        self.click_window(window)
        field = d.find(window, name_is="Message input", timeout=10)
        self.click(field)

        def focus_named(wanted):
            return lambda: (lambda now: now is not None and d.name(now) == wanted and now)(self.focused(window))
        d.wait_for(focus_named("Message input"), 5, "the message field's focus")
        d.key("Tab")
        d.wait_for(focus_named("Add folder"), 5, "Tab to move on to the folder button")
        d.key("shift+Tab")
        d.wait_for(focus_named("Message input"), 5, "Shift+Tab to come back to the field")
        self.assertNotIn("\t", d.text_of(field), "Tab typed a tab character")

    # -----------------------------------------------------------------------------------------
    # 3h-3l. An image pasted for a model that takes none, the field while a reply streams, and
    # the shortcuts of the message field, in a chat window of their own

    def new_chat_window(self):
        before = self.chat_windows()
        self.menu_row("New Chat")
        window = d.wait_for(lambda: next((w for w in self.chat_windows() if w not in before), None), 15,
                            "a new chat window")
        time.sleep(0.5)
        return window

    def paste_image(self, window):
        """Puts a small PNG on the clipboard, as a screenshot tool does, and pastes it into the
        message field by Ctrl+V. Gives the PNG's bytes and its chip's remove button."""
        path = os.path.join(tempfile.mkdtemp(), "red.png")
        d.run("convert", "-size", "8x6", "xc:red", path)
        with open(path, "rb") as f:
            png = f.read()
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.3)  # the clipboard is owned
            self.click(d.find(window, name_is="Message input", timeout=10))
            d.key("ctrl+v")
            chip = d.find(window, "push button", name_match=r"^Remove Pasted image .*\.png$", timeout=10)
        finally:
            owner.terminate()
            owner.wait(timeout=5)
        return png, chip

    def unsent_notice(self, window):
        """The line under the chips saying which images will not be sent."""
        return [t for t in d.find_all(d.fresh(window), showing=True)
                if d.role(t) == "label" and d.name(t).endswith("will not be sent.")]

    def last_user_text_stored(self):
        database = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune", "kestrune.db")
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
            row = db.execute("SELECT contentJson FROM messages WHERE role = 'user' "
                             "ORDER BY createdAt DESC LIMIT 1").fetchone()
        return row[0] if row else ""

    @step
    def test_3h_pasted_image_not_sent_to_ollama(self):
        window = self.new_chat_window()
        Shared.image_chat = window
        png, chip = self.paste_image(window)
        image = d.name(chip)[len("Remove "):]
        notice = d.wait_for(lambda: self.unsent_notice(window), 10, "the line saying the image will not be sent")
        self.assertEqual(d.name(notice[0]), f"Ollama (Local) takes no images: {image} will not be sent.")
        self.assertTrue(d.inside(d.extents(notice[0]), d.extents(d.fresh(window)), slack=2),
                        "the line about the image is outside the window")
        d.screenshot("pasted-image-ollama")
        self.send(window, "What is in this picture?")
        self.assertEqual(self.wait_answer_end(window), "done")
        with open(Shared.requests_log) as f:
            request = json.loads(f.readlines()[-1])
        self.assertEqual(request["path"], "/api/chat")
        sent = json.dumps(request["body"])
        self.assertNotIn(base64.b64encode(png).decode(), sent, "the Ollama request carries the image")
        self.assertIn("What is in this picture?", sent)
        rows = [t for t in self.row_texts(window) if "What is in this picture?" in t]
        self.assertTrue(rows, "the user's row is not in the transcript")
        self.assertIn(f"[Not sent, Ollama (Local) takes no images: {image}]", rows[0],
                      "the user's row reads as if the model saw the image")
        self.assertFalse(self.unsent_notice(window), "the line stayed after the message went")
        d.screenshot("pasted-image-ollama-sent")

    @step
    def test_3i_pasted_image_kept_where_images_are_taken(self):
        # The hosted formats that carry images cannot be pointed at the scripted server: the
        # message the request is made from is checked instead (the request itself is checked
        # against a loopback server in tst_CommandPaletteView).
        window = Shared.image_chat
        self.click_window(window)
        self.choose_model(window, "Claude Sonnet 4.6")
        try:
            png, chip = self.paste_image(window)
            image = d.name(chip)[len("Remove "):]
            time.sleep(0.5)
            self.assertFalse(self.unsent_notice(window), "an image Claude takes is said not to be sent")
            self.type_into(d.find(window, name_is="Message input", timeout=10), "Describe this one")
            d.key("Return")
            d.find(window, name_match="^No API key configured for anthropic", timeout=10)
            stored = json.loads(self.last_user_text_stored())
            images = [b for b in stored if isinstance(b, dict) and "image" in json.dumps(b).lower()
                      and base64.b64encode(png).decode() in json.dumps(b)]
            self.assertTrue(images, f"the stored message holds no image block: {str(stored)[:300]}")
            rows = [t for t in self.row_texts(window) if "Describe this one" in t]
            self.assertTrue(rows and f"[{image}]" in rows[0] and "Not sent" not in rows[0],
                            f"the user's row does not show the image as sent: {rows}")
            d.screenshot("pasted-image-claude")
        finally:
            self.choose_local_provider_again()
            self.click_window(window)
            if "Close error" in self.buttons(window):
                self.press(window, "Close error")

    def choose_model(self, window, title):
        """Chooses `title`, a row at the top of the model menu, with the pointer."""
        menu_items = lambda: [r for r in d.find_all(d.fresh(window), showing=True) if d.role(r) == "menu item"]
        self.click(d.find(window, name_match="^Model: ", timeout=10))
        menu = d.wait_for(lambda: next((m for m in d.find_all(d.fresh(window), showing=True)
                                        if d.role(m) == "popup menu"), None), 10, "the model menu")
        box = d.extents(menu)
        row = d.wait_for(lambda: next((r for r in menu_items() if d.name(r).endswith(title)
                                       and d.inside(d.extents(r), box, slack=2)), None), 10, f"the row {title!r}")
        self.click(row)
        d.wait_for(lambda: not menu_items(), 5, "the model menu to close")

    def choose_local_provider_again(self):
        """Ollama again, as the Model settings choose it: the active provider's box, opened,
        searched by the first letter of "Local (Ollama)" and confirmed."""
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        try:
            self.press(settings, "Model")
            self.click(d.find(settings, "combo box", name_is="Active Provider", timeout=10))
            time.sleep(0.5)
            d.key("l", "Return")
            d.find(settings, name_is="Server URL", timeout=10)  # the Ollama section
        finally:
            self.close_window(settings)

    @step
    def test_3j_field_reads_disabled_while_a_reply_streams(self):
        window = Shared.image_chat
        self.click_window(window)
        field = d.find(window, name_is="Message input", timeout=10)
        enabled = d.states(field)
        self.assertTrue(enabled.contains(d.pyatspi.STATE_ENABLED) and enabled.contains(d.pyatspi.STATE_EDITABLE),
                        "the idle message field does not read enabled and editable")
        self.send(window, "Now answer slowly")
        d.wait_for(lambda: "Stop agent" in self.buttons(window), 20, "the reply to stream")
        field = d.fresh(field)
        streaming = d.states(field)
        read = {name: streaming.contains(getattr(d.pyatspi, f"STATE_{name}"))
                for name in ("ENABLED", "SENSITIVE", "EDITABLE", "FOCUSED")}
        d.type_text("typedwhilestreaming")  # no blank: a blank would press a focused button
        time.sleep(0.5)
        typed = d.text_of(d.fresh(field))
        d.screenshot("field-while-streaming")
        self.press(window, "Stop agent")
        d.wait_for(lambda: "Send message" in self.buttons(window), 10, "the reply to stop")
        after = d.states(d.fresh(field))
        self.assertEqual(read, {"ENABLED": False, "SENSITIVE": False, "EDITABLE": False, "FOCUSED": False},
                         "while a reply streams the message field does not read disabled")
        self.assertEqual(typed, "", "what was typed while the reply streamed went into the field")
        self.assertTrue(after.contains(d.pyatspi.STATE_ENABLED) and after.contains(d.pyatspi.STATE_EDITABLE),
                        "after the reply the message field does not read enabled and editable again")

    @step
    def test_3k_shortcuts_from_the_message_field(self):
        window = Shared.image_chat

        def caret_in_field():
            self.click_window(window)
            self.click(d.find(window, name_is="Message input", timeout=10))
            d.wait_for(lambda: (lambda now: now is not None and d.name(now) == "Message input")(
                self.focused(window)), 5, "the message field's focus")
        caret_in_field()
        d.key("ctrl+comma")
        settings = self.app().window(title_match="Kestrune Settings", timeout=10)
        d.screenshot("ctrl-comma-settings")
        self.close_window(settings)

        caret_in_field()
        d.key("ctrl+q")
        dialog = self.quit_dialog()
        d.screenshot("ctrl-q-asks")
        d.key("Escape")
        d.wait_for(lambda: not d.is_showing(dialog), 5, "Escape to close the confirmation")
        self.assertTrue(self.app().running(), "Ctrl+Q quit without asking")

        caret_in_field()
        d.key("ctrl+w")
        d.wait_for(lambda: not d.is_showing(d.fresh(window)), 5, "Ctrl+W to close the chat window")
        self.assertEqual(d.text_of(d.find(Shared.chat, name_is="Message input", timeout=10)), "",
                         "a shortcut typed into another chat window's field")

    @step
    def test_3l_ctrl_w_closes_activitys_explanation_first(self):
        self.menu_row("Activity...")
        window = self.app().window(title_match="Activity", timeout=15)
        time.sleep(1)
        try:
            runs = [r for r in d.find_all(window, "list item", showing=True)]
            self.assertTrue(runs, "no run in the Activity list")
            self.click(runs[0])
            self.click(d.find(window, "push button", name_is="Why?", timeout=10))
            d.wait_for(lambda: next((t for t in d.find_all(d.fresh(self.app().accessible()), showing=True)
                                     if "walkthrough-explained" in d.name(t)), None), 30, "the explanation")
            d.key("ctrl+w")
            d.wait_for(lambda: not [t for t in d.find_all(d.fresh(self.app().accessible()), showing=True)
                                    if "walkthrough-explained" in d.name(t)], 5, "Ctrl+W to close the explanation")
            self.assertTrue(d.is_showing(d.fresh(window)), "Ctrl+W closed Activity with its explanation")
            d.key("ctrl+w")
            d.wait_for(lambda: not d.is_showing(d.fresh(window)), 5, "the next Ctrl+W to close Activity")
        finally:
            if d.is_showing(d.fresh(window)):
                self.close_window(window)

    # -----------------------------------------------------------------------------------------
    # 4. A long conversation

    def transcript(self, window):
        """The visible area of the conversation (the list itself reports no geometry)."""
        return d.find(window, name_is="Transcript", timeout=10)

    def rows(self, window):
        """The transcript's rows in the order the accessibility tree gives them: the order they
        are read in, top to bottom."""
        lst = d.find(window, "list", name_is="Conversation", timeout=10)
        found = []
        for row in d.children(d.fresh(lst)):
            if d.role(row) != "list item":
                continue
            try:
                d.extents(row)
            except Exception:
                continue  # scrolled out and destroyed between the listing and now
            found.append(row)
        return found

    def requests_sent(self):
        with open(Shared.requests_log) as f:
            return sum(1 for _ in f)

    def send(self, window, text):
        box = d.find(window, name_is="Message input", timeout=10)
        self.type_into(box, text)
        Shared.sent = self.requests_sent()
        d.key("Return")

    def wait_answer_end(self, window, timeout=90):
        """Waits for the model's next request to be answered: "done", or "approval" when a card asks."""
        d.wait_for(lambda: self.requests_sent() > Shared.sent, 20, "a request to the model server")
        def ended():
            found = self.buttons(window)
            if "Allow" in found or "Allow Once" in found:
                return "approval"
            # Both, so that a tree read half-way through a change is not taken for the end.
            return "done" if "Send message" in found and "Stop agent" not in found else None
        state = d.wait_for(ended, timeout, "the answer to end")
        Shared.sent = self.requests_sent()
        return state

    def end_in_view(self, window):
        """Whether the transcript's last row ends inside the list's visible area."""
        lst = self.transcript(window)
        rows = self.rows(window)
        if not rows:
            return False
        lx, ly, lw, lh = d.extents(lst)
        x, y, w, h = d.extents(rows[-1])
        return y + h <= ly + lh + 2 and y + h > ly

    def blank_gaps(self, window):
        """Blank stretches of the visible transcript where rows should be drawn."""
        return d.wait_for(lambda: [self._blank_gaps(window)], 10, "the transcript's rows")[0]

    def _blank_gaps(self, window):
        lx, ly, lw, lh = d.extents(self.transcript(window))
        shown = [(y, h) for _, y, _, h in (d.extents(r) for r in self.rows(window))]
        visible = [(y, h) for y, h in shown if y + h > ly and y < ly + lh]
        if not visible:
            return ["no row drawn in the visible area"]
        gaps = [f"{y2 - (y1 + h1)} px blank at y={y1 + h1}" for (y1, h1), (y2, _) in zip(visible, visible[1:])
                if y2 - (y1 + h1) > 40]
        # A conversation longer than the view fills it: no blank above the first row in view
        # or below the last.
        if any(y < ly or y + h > ly + lh for y, h in shown):
            top = visible[0][0] - ly
            bottom = ly + lh - sum(visible[-1])
            if top > 40:
                gaps.append(f"{top} px blank above the first row in view, at y={ly}")
            if bottom > 40:
                gaps.append(f"{bottom} px blank below the last row in view, at y={sum(visible[-1])}")
        return gaps

    def observe_end(self, label):
        time.sleep(1.0)  # the list settles
        window = Shared.chat
        in_view = d.wait_for(lambda: [self.end_in_view(window)], 10, "the transcript's end")[0]
        gaps = self.blank_gaps(window)
        Shared.observations.setdefault("end in view", []).append((label, in_view, gaps))
        d.screenshot(f"answer-{label}")

    @step
    def test_4a_long_conversation(self):
        window = Shared.chat
        self.send(window, "Give me a short answer")
        self.assertEqual(self.wait_answer_end(window), "done")
        self.observe_end("short")

        self.send(window, "Write 60 sections about tea")
        self.assertEqual(self.wait_answer_end(window), "done")
        self.observe_end("sections")

        self.send(window, "Run the shell check for me")
        self.assertEqual(self.wait_answer_end(window), "approval", "a shell command should wait for approval")
        d.screenshot("approval-card")
        self.press(window, "Allow Once", "Allow")
        self.assertEqual(self.wait_answer_end(window), "done")
        self.observe_end("shell")
        Shared.observations["shell ran"] = any("walkthrough-shell-ran" in line for line in open(Shared.requests_log))

        self.send(window, "Now read the release file")
        state = self.wait_answer_end(window)
        if state == "approval":
            self.press(window, "Allow Once", "Allow")
            state = self.wait_answer_end(window)
        self.assertEqual(state, "done")
        self.observe_end("file-read")
        # The row names the file the tool read (from its file_path), not a piece of the input.
        d.find(window, name_is="Opened os-release", timeout=10)

        for n in range(1, 4):
            self.send(window, f"Tell me more, part {n}")
            self.assertEqual(self.wait_answer_end(window), "done")
            self.observe_end(f"more-{n}")
        self.assertTrue(Shared.observations["shell ran"], "the allowed shell command's output never reached the model")
        self.assertGreaterEqual(len(self.rows(window)), 1)

    @step
    def test_4b_end_stays_in_view(self):
        misses = [label for label, in_view, _ in Shared.observations["end in view"] if not in_view]
        self.assertEqual(misses, [], "after these answers the transcript's end was not in view")
        gaps = [(label, gaps) for label, _, gaps in Shared.observations["end in view"] if gaps]
        self.assertEqual(gaps, [], "after these answers rows were missing from the transcript")

    @step
    def test_4c_every_row_drawn_when_scrolled(self):
        window = Shared.chat
        lst = self.transcript(window)
        lx, ly, lw, lh = d.extents(lst)
        gaps = [f"where the last answer left it: {g}" for g in self.blank_gaps(window)]
        d.move_pointer(lx + lw / 2, ly + lh / 2)
        d.run("xdotool", "click", "--repeat", "600", "--delay", "2", "4", timeout=60)  # wheel up to the top
        time.sleep(0.5)
        last_top = None
        for _ in range(300):
            found = self.blank_gaps(window)
            if found:
                # Measured while the list may still be moving from the last turn of the wheel:
                # what counts is a gap that stays once it has come to rest.
                time.sleep(0.5)
                found = self.blank_gaps(window)
                if found:
                    d.screenshot("blank-gap")
            gaps += found
            rows = self.rows(window)
            top = d.extents(rows[0])[1] if rows else None
            if top == last_top:
                break  # the wheel moves the list no further: the end
            last_top = top
            d.run("xdotool", "click", "--repeat", "5", "--delay", "5", "5")
            time.sleep(0.1)
        self.assertEqual(gaps, [], "rows were missing while scrolling through the conversation")
        self.assertTrue(self.end_in_view(window), "scrolled to the bottom, the last row is not in view")

    @step
    def test_4d_reopen_from_recent_chats(self):
        before = self.chat_windows()
        _, menu = self.open_menu()
        toggle = d.find(menu, "push button", name_is="Recent chats", timeout=10)
        if toggle.description != "expanded":
            self.click(toggle)
        row = d.find(menu, name_match="short answer", timeout=10)
        title = d.name(row)
        self.click(row)
        reopened = d.wait_for(lambda: next((w for w in self.chat_windows() if d.name(w) == title), None), 10,
                              f"the window of {title!r}")
        time.sleep(1.5)
        self.assertEqual(len(self.chat_windows()), len(before), "reopening the conversation opened a second window")
        self.assertTrue(self.end_in_view(reopened), f"the reopened conversation {title!r} is not at its end")

    def row_texts(self, window):
        """Each transcript row's words: its own name and those of everything inside it."""
        texts = []
        for row in self.rows(window):
            words = [d.name(acc) + " " + d.text_of(acc) for acc, _ in d.walk(d.fresh(row))]
            texts.append(" ".join(words))
        return texts

    @step
    def test_4e_cut_stream_answer_once(self):
        window = Shared.chat
        partial = "cut off because the server"
        self.send(window, "Give me an answer that gets cut off")
        # Two retries, then the run gives up: one request each.
        d.wait_for(lambda: self.requests_sent() >= Shared.sent + 3, 60, "the retried requests")
        self.assertEqual(self.wait_answer_end(window), "done")
        time.sleep(1.0)  # the list settles
        d.screenshot("cut-stream")
        texts = self.row_texts(window)
        holding = [t for t in texts if partial in t]
        self.assertEqual(len(holding), 1, f"the partial answer is not shown once: {holding}")
        self.assertNotIn("serverThis", " ".join(texts), "the attempts read as one run-together answer")
        # Between the question and the answer: the two retry notes, one row each.
        at = texts.index(holding[0])
        self.assertGreaterEqual(at, 3, "the question is not above the retry notes")
        self.assertIn("gets cut off", texts[at - 3], "not two rows (the retry notes) between question and answer")
        for note in texts[at - 2:at]:
            self.assertIn("retrying in", note, "a retry note's row is not read as the note it shows")
        database = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune", "kestrune.db")
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
            stored = [row[0] for row in db.execute("SELECT contentJson FROM messages WHERE role = 'assistant'")]
        self.assertEqual(sum(a.count(partial) for a in stored), 1, "the stored conversation holds the partial answer "
                         f"other than once: {[a for a in stored if partial in a]}")

    @step
    def test_4f_profile_reaches_the_first_request(self):
        with open(Shared.requests_log) as f:
            first = json.loads(f.readline())
        self.assertIn("Robin", json.dumps(first["body"]),
                      "the name typed in the onboarding is not in the first request to the model")

    @step
    def test_4g_answer_rows_read_as_shown(self):
        window = Shared.chat
        self.click_window(window)
        self.send(window, "Tell me more, part 4")
        self.assertEqual(self.wait_answer_end(window), "done")
        time.sleep(1.0)  # the list settles at its end
        rows = self.rows(window)
        names = [d.name(r) for r in rows]
        # The last answers in view end in a block written with code, emphasis and a link.
        shown = "A plain reply with code, emphasis and a link."
        self.assertIn(shown, names, "the answers in view are not the ones with Markdown this step reads")
        marked = [n for n in names if any(m in n for m in ("# ", "**", "`", "*emphasis*", "]("))]
        self.assertEqual(marked, [], "answer rows are named with their Markdown, not the text a person reads")
        # Each block is named once: the row, not again by the text inside it.
        row = rows[names.index(shown)]
        inner = [d.name(acc) for acc, _ in d.walk(d.fresh(row)) if acc is not row and d.name(acc) == shown]
        self.assertEqual(inner, [], "the block is named a second time inside its row")
        # Its link is met as a link, by its label.
        links = [acc for acc, _ in d.walk(row) if d.role(acc) == "link"]
        self.assertEqual([d.name(a) for a in links], ["link"], "the answer's link is not exposed as a link")
        # The tree lists the rows in the order they are read.
        tops = [d.extents(r)[1] for r in rows]
        self.assertEqual(tops, sorted(tops), f"the rows are not listed top to bottom: {list(zip(names, tops))}")

    @step
    def test_4h_tab_reaches_an_answers_copy_button(self):
        window = Shared.chat
        self.click(d.find(window, name_is="Message input", timeout=10))
        d.key("Tab")
        time.sleep(0.2)
        after_field = self.focused(window)
        self.assertTrue(after_field is not None and d.name(after_field) != "Message input",
                        "Tab does not leave the message field")
        # Tab stops at an answer; End goes to its last part, the copy button after its end.
        self.tab_until(window, lambda acc: acc is not None and d.role(acc) == "list item"
                       and self.row_of(acc) is not None, "an answer", limit=40)
        d.key("End")
        is_copy = lambda: (lambda now: now is not None and d.role(now) == "push button"
                           and d.name(now) == "Copy message" and now)(self.focused(window))
        copy = d.wait_for(is_copy, 5, "End to reach the answer's copy button")
        # The bridge may report no geometry for a control of a row the list has just moved: the
        # row the button belongs to is measured, scrolled into view with it.
        row = self.row_of(copy)
        self.assertIsNotNone(row, "the focused copy button is in no row of the transcript")
        box = d.extents(row)
        self.assertTrue(d.inside(box, d.extents(self.transcript(window)), slack=2),
                        f"the row of the focused copy button {box} is not in the transcript's visible area")
        d.screenshot("copy-button-by-keyboard")

    def row_of(self, acc):
        """The transcript row `acc` is in (itself, when it is one), or None."""
        while acc is not None and d.role(acc) != "list item":
            acc = acc.parent
        if acc is None or acc.parent is None or d.name(acc.parent) != "Conversation":
            return None
        return acc

    def sections_in_view(self, window):
        """Brings the 60-section answer's heading "Section 30" into the middle of the view with
        the wheel; the rows then in view."""
        lx, ly, lw, lh = d.extents(self.transcript(window))
        d.move_pointer(lx + lw / 2, ly + lh / 2)
        for _ in range(200):
            rows = self.rows(window)
            sections = {}
            for row in rows:
                match = d.re.match(r"^(?:Kestrune: )?Section (\d+)$|^Sentence \d+ of section (\d+) ", d.name(row))
                if match:
                    sections[row] = int(match.group(1) or match.group(2))
            heading = next((r for r, n in sections.items() if n == 30 and "Section" in d.name(r)), None)
            if heading is not None:
                y = d.extents(heading)[1]
                if ly + lh * 0.3 <= y <= ly + lh * 0.6:
                    return rows
                notches, button = 1, ("4" if y < ly + lh * 0.3 else "5")
            else:
                below = sections and max(sections.values()) < 30
                notches, button = 4, ("5" if below else "4")
            d.run("xdotool", "click", "--repeat", str(notches), "--delay", "40", button)
            time.sleep(0.3)
        self.fail("the 60-section answer's heading \"Section 30\" never came into the middle of the view")

    @step
    def test_4i_drag_across_blocks_copies_them(self):
        window = Shared.chat
        self.click_window(window)
        time.sleep(0.5)
        rows = self.sections_in_view(window)
        names = [d.name(r) for r in rows]
        heading = names.index("Section 30")
        above, below = rows[heading - 1], rows[heading + 1]
        self.assertTrue(d.name(above).startswith("Sentence 1 of section 29"), d.name(above))
        self.assertTrue(d.name(below).startswith("Sentence 1 of section 30"), d.name(below))
        # From the last line of section 29's paragraph, across the heading, into the first line
        # of section 30's.
        ax, ay, aw, ah = d.extents(above)
        bx, by, bw, bh = d.extents(below)
        d.move_pointer(ax + 11, ay + ah - 6)
        d.run("xdotool", "mousedown", "1")
        d.move_pointer(ax + aw / 2, d.extents(rows[heading])[1] + 4)
        d.move_pointer(bx + 160, by + 6)
        d.run("xdotool", "mouseup", "1")
        time.sleep(0.2)
        d.screenshot("drag-across-blocks")
        d.key("ctrl+c")
        # Pasted into the message field, as a person would check it.
        field = d.find(window, name_is="Message input", timeout=10)
        self.click(field)
        d.key("ctrl+a", "ctrl+v")
        pasted = d.wait_for(lambda: d.text_of(field).strip(), 5, "the copied text in the message field")
        d.key("ctrl+a", "Delete")
        # The field hands its paragraphs to the bus separated by U+2029.
        lines = pasted.replace("\u2029", "\n").split("\n")
        self.assertEqual(len(lines), 3, f"not the three blocks crossed: {pasted!r}")
        # The end of section 29's paragraph, the heading, the start of section 30's paragraph.
        self.assertTrue(lines[0] and d.name(above).endswith(lines[0]), f"section 29's text is not first: {pasted!r}")
        self.assertEqual(lines[1], "Section 30", f"the heading is not second: {pasted!r}")
        self.assertTrue(lines[2].startswith("Sentence 1 of section 30") and d.name(below).startswith(lines[2]),
                        f"section 30's text is not last: {pasted!r}")

    @step
    def test_4j_tab_passes_a_long_answer(self):
        window = Shared.chat
        self.sections_in_view(window)
        self.click(d.find(window, name_is="Message input", timeout=10))
        in_sections = lambda acc: (acc is not None and self.row_of(acc) is not None
                                   and (d.name(self.row_of(acc)).startswith(("Section ", "Sentence "))
                                        or d.name(self.row_of(acc)).startswith("Kestrune: Section ")))
        presses = 0
        while presses < 20 and not in_sections(self.focused(window)):
            d.key("Tab")
            presses += 1
            time.sleep(0.15)
        self.assertTrue(in_sections(self.focused(window)),
                        f"{presses} presses of Tab from the message field never reached the 60-section answer")
        d.screenshot("tab-in-long-answer")
        d.key("Tab")
        time.sleep(0.2)
        now = self.focused(window)
        self.assertFalse(in_sections(now), f"one more Tab stayed in the 60-section answer: {d.name(now)!r}")
        print(f"  Tab from the message field: {presses} presses into the 60-section answer, one out of it")

    def measure_idle_long(self):
        """The processor and memory the long conversation's window uses while nothing happens."""
        time.sleep(CARET_REST)  # the last answer's banner and animations end, the caret rests
        before = self.app().rss_mb()
        idle = self.app().idle_cpu_percent(10)
        rss = self.app().rss_mb()
        Shared.observations["rss long MB"] = rss
        print(f"  idle with the long conversation: {idle:.1f} % of a core, {rss:.0f} MB resident")
        return idle, rss - before

    @step
    def test_5b_idle_costs_nothing(self):
        idle_long, growth = self.measure_idle_long()
        self.assertLess(Shared.observations["idle empty %"], 2.0, "an idle empty chat window uses the processor")
        self.assertLess(idle_long, 2.0, "an idle long conversation uses the processor")
        # What a long conversation's window costs in memory is measured by bench_chat_idle, on a
        # stored conversation: here the process has also streamed every answer. Idle, nothing grows.
        self.assertLess(growth, 5.0, "memory grows while the window is idle")

    @step
    def test_5c_closed_windows_give_memory_back(self):
        for window in self.chat_windows():
            self.close_window(window)
        time.sleep(3)  # the closed windows are destroyed and their memory handed back
        Shared.observations["rss closed MB"] = self.app().rss_mb()
        print(f"  resident: {Shared.observations['rss empty MB']:.0f} MB with an empty chat window, "
              f"{Shared.observations['rss long MB']:.0f} MB after its conversation, "
              f"{Shared.observations['rss closed MB']:.0f} MB with every window closed")
        self.assertLess(Shared.observations["rss closed MB"], Shared.observations["rss long MB"],
                        "closing the chat windows gave no memory back")
        # What the closed windows held is given back: the process is within a few megabytes of
        # what it used with one empty chat window.
        self.assertLess(Shared.observations["rss closed MB"], Shared.observations["rss empty MB"] + CLOSED_WITHIN_MB,
                        f"with every window closed the process holds more than {CLOSED_WITHIN_MB} MB above "
                        "its empty chat window")

    @step
    def test_6_diagnostic_input(self):
        self.menu_row("Diagnostic Centre...")
        window = self.app().window(title_match="Diagnostic Centre", timeout=15)
        field = d.find(window, name_is="Describe your issue", timeout=10)
        self.click(field)
        d.type_text("The chat window is slow")
        try:
            d.wait_for(lambda: "The chat window is slow" in d.text_of(field), 5, "the typed text in the field")
        finally:
            d.screenshot("diagnostic-input")
            self.close_window(window)

    @step
    def test_6b_menu_grows_beside_its_icon(self):
        icon, menu = self.open_menu()
        toggle = d.find(menu, "push button", name_is="Recent chats", timeout=10)
        if toggle.description != "expanded":  # an earlier step may have left it open
            self.click(toggle)
            d.wait_for(lambda: d.fresh(toggle).description == "expanded", 5, "Recent Chats to open")
        time.sleep(0.5)  # the list opens with a short ease
        row = d.find(menu, name_match="short answer", timeout=10)
        self.assertGreater(d.extents(row)[3], 10, "the recent conversations are not drawn")
        box = self.assert_on_screen(menu, "the menu window with Recent Chats open")
        overlap = not (box[0] >= icon[0] + icon[2] or icon[0] >= box[0] + box[2]
                       or box[1] >= icon[1] + icon[3] or icon[1] >= box[1] + box[3])
        self.assertFalse(overlap, f"the grown menu window {box} covers its tray icon {icon}")
        self.assert_children_inside(menu, "the menu window with Recent Chats open")
        d.screenshot("menu-recent-chats")
        d.key("Escape")

    @step
    def test_6c_closed_recent_chats_are_hidden(self):
        _, menu = self.open_menu()
        toggle = d.find(menu, "push button", name_is="Recent chats", timeout=10)
        if toggle.description != "expanded":
            self.click(toggle)
            d.wait_for(lambda: d.fresh(toggle).description == "expanded", 5, "Recent Chats to open")
        time.sleep(0.5)  # the list opens with a short ease
        # Open, its rows show: a step that found none showing after closing it proves nothing else.
        showing = [r for r in d.find_all(menu, name_match="short answer") if d.is_showing(r) and d.extents(r)[3] > 10]
        self.assertTrue(showing, "open, Recent Chats shows no conversation rows")
        self.click(toggle)
        d.wait_for(lambda: d.fresh(toggle).description == "collapsed", 5, "Recent Chats to close")
        time.sleep(0.5)  # the list closes with a short ease
        # Drawn at no height over the rows below, a row once took the click meant for those.
        shown = [f"{d.name(r)!r} {d.extents(r)}" for r in d.find_all(menu, name_match="short answer")
                 if d.is_showing(r)]
        self.assertEqual(shown, [], "closed, Recent Chats still reports its rows showing")
        d.key("Escape")

    # -----------------------------------------------------------------------------------------
    # 7. Quit: it asks, Return confirms, Escape cancels, and nothing of Kestrune's is left

    def install_stand_in_daemon(self):
        """A browser daemon that ignores SIGTERM, started by every later launch: the quit must
        still leave nothing behind. With a dependencies folder beside it the engine reads as
        installed (Debian's Chromium is the browser), so the launch starts it."""
        project = os.path.join(os.environ["HOME"], "apps", "Browser")
        os.makedirs(os.path.join(project, "node_modules"), exist_ok=True)
        folder = os.path.join(project, "browser-daemon", "dist")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "index.js"), "w") as f:
            f.write("process.on('SIGTERM', () => console.log('ignoring SIGTERM'));\n"
                    "console.log('stand-in daemon ready');\nsetInterval(() => {}, 1000);\n")

    def daemons(self):
        return [pid for pid in self.app().descendants() if "browser-daemon" in d.command_line(pid)]

    def ensure_running(self):
        if not self.app().running():
            Shared.app = d.Application(env={"KESTRUNE_WALKTHROUGH_MARK": Shared.marker}).start()
            Shared.app.accessible(timeout=60)
            d.wait_for(self.tray_icon, 20, "Kestrune's icon in the tray")

    def quit_dialog(self, timeout=10):
        return self.app().window(title="Quit Kestrune?", timeout=timeout)

    def mcp_servers(self):
        return [pid for pid in self.app().descendants() if "mcp_server.py" in d.command_line(pid)]

    @step
    def test_7a_quit_asks_and_escape_cancels(self):
        self.menu_row("Quit Kestrune")
        dialog = self.quit_dialog()
        time.sleep(0.3)
        d.screenshot("quit-confirmation")
        Shared.observations["quit dialog"] = self.children_outside(dialog)
        d.key("Escape")
        d.wait_for(lambda: not d.is_showing(dialog), 5, "Escape to close the confirmation")
        time.sleep(1)
        self.assertTrue(self.app().running(), "Escape quit the application")

    @step
    def test_7b_quit_confirmation_shows_whole(self):
        self.assertEqual(Shared.observations["quit dialog"], [],
                         "the quit confirmation has text or buttons outside it")

    @step
    def test_7c_tray_icon_quit_asks(self):
        try:
            self.install_stand_in_daemon()
            icon = d.wait_for(self.tray_icon, 20, "Kestrune's icon in the tray")
            # Qt leaves popup menus out of the accessibility tree (screen readers follow their
            # focus instead): the item is chosen by its mnemonic, Q.
            def ask():
                d.click_at(icon[0] + icon[2] / 2, icon[1] + icon[3] / 2, button=3)
                time.sleep(0.5)
                d.screenshot("tray-context-menu")
                d.key("q")
                try:
                    return self.quit_dialog(timeout=3)
                except d.StepFailure:
                    d.key("Escape")
                    return None
            dialog = d.wait_for(ask, 20, "the tray menu's Quit to ask")
            d.key("Escape")
            d.wait_for(lambda: not d.is_showing(dialog), 5, "Escape to close the confirmation")
            self.assertTrue(self.app().running())
        finally:
            self.app().wait_exit(2)
            self.ensure_running()

    @step
    def test_7d_return_confirms(self):
        try:
            self.menu_row("Quit Kestrune")
            self.quit_dialog()
            d.key("Return")
            self.assertIsNotNone(self.app().wait_exit(15), "Return did not quit")
        finally:
            if self.app().running():
                d.key("Escape")
            self.ensure_running()

    @step
    def test_7e_quit_mid_reply_leaves_nothing(self):
        self.ensure_running()
        if not self.daemons():
            # Launched before the stand-in daemon was in place: once more, so that it starts.
            self.install_stand_in_daemon()
            self.app().process.send_signal(signal.SIGTERM)
            self.app().wait_exit(30)
            self.ensure_running()
        d.wait_for(self.daemons, 30, "the stand-in browser daemon to start")
        daemon_log = os.path.join(os.environ["HOME"], ".quillet", "logs", "kestrune-daemon.log")
        d.wait_for(lambda: os.path.exists(daemon_log) and "ready" in open(daemon_log).read(), 30,
                   "the stand-in daemon to ignore SIGTERM")
        d.wait_for(self.mcp_servers, 30, "the MCP server to start")
        # A run that fails, and a reply still streaming when Kestrune quits.
        d.key("ctrl+alt+space")
        chat = d.wait_for(lambda: self.chat_windows() and self.chat_windows()[-1], 15, "a chat window")
        self.send(chat, "Please fail this time")
        self.wait_answer_end(chat)
        self.send(chat, "Now answer slowly")
        d.wait_for(lambda: self.requests_sent() > Shared.sent, 20, "the slow request")
        time.sleep(3)  # a few pieces stream
        d.screenshot("quit-mid-reply")
        tree = self.app().descendants()
        marked = d.processes_with_environment("KESTRUNE_WALKTHROUGH_MARK", Shared.marker)
        # The MCP server's daemon left its group; the supervisor that adopted it must end it.
        daemonised = [pid for server in self.mcp_servers()
                      for pid in d.processes_with_environment("MCP_WALKTHROUGH_DAEMON", str(server))]
        Shared.observations["MCP daemons before quit"] = daemonised
        started = sorted(set(tree) | set(marked) | set(daemonised) - {self.app().pid})
        Shared.observations["processes before quit"] = [(pid, d.command_line(pid)) for pid in started]
        self.menu_row("Quit Kestrune")
        dialog = self.quit_dialog()
        quit_button = d.find(dialog, "push button", name_is="Quit", timeout=5)
        self.click(quit_button)
        clicked = self.app().wait_exit(15) is not None
        if not clicked:
            d.screenshot("quit-click-missed")
            self.app().process.send_signal(signal.SIGTERM)  # quit in an orderly way all the same
            self.app().wait_exit(30)
        Shared.observations["quit click"] = clicked
        def gone():
            return not [pid for pid in started if os.path.exists(f"/proc/{pid}") and d.command_line(pid) != ""]
        try:
            d.wait_for(gone, 15, "every process Kestrune started to end")
        except d.StepFailure:
            left = [(pid, d.command_line(pid)) for pid in started if os.path.exists(f"/proc/{pid}")]
            self.fail(f"left running after the quit: {left}")
        self.assertTrue(any("mcp_server.py" in c for _, c in Shared.observations["processes before quit"]))
        self.assertTrue(Shared.observations["MCP daemons before quit"], "the MCP server started no daemon")
        self.assertTrue(any("browser-daemon" in c for _, c in Shared.observations["processes before quit"]))

    @step
    def test_7f_click_on_quit_quits(self):
        self.assertTrue(Shared.observations["quit click"], "a click on the drawn Quit button did not quit")

    @step
    def test_7g_after_quit_mid_reply(self):
        self.ensure_running()
        # The partial answer is stored: read the database as the next launch does.
        database = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune", "kestrune.db")
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
            answers = [row[0] for row in db.execute(
                "SELECT contentJson FROM messages WHERE role = 'assistant' ORDER BY createdAt")]
        self.assertTrue(any("Partial answer" in a for a in answers), "the answer streaming at the quit was lost")
        self.menu_row("Activity...")
        activity = self.app().window(title_match="Activity", timeout=15)
        time.sleep(1)
        statuses = [d.name(a) for a in d.find_all(activity, "image", showing=True)]
        d.screenshot("activity-after-quit")
        self.assertNotIn("Running", statuses, "a run interrupted by the quit still shows as running")
        self.assertIn("Error", statuses, "the failed run does not show as failed")
        self.close_window(activity)

    @step
    def test_7h_greeting_names_the_user_after_relaunch(self):
        self.ensure_running()  # launched again since the onboarding: memory.md was moved aside
        greetings = []
        for _ in range(4):  # a few lines name nobody: new chats until one names the user
            d.key("ctrl+alt+space")
            chat = d.wait_for(lambda: self.chat_windows() and self.chat_windows()[-1], 15, "a chat window")
            self.press(chat, "New chat")
            time.sleep(0.5)
            label = d.wait_for(lambda: next((t for t in d.find_all(d.fresh(chat), showing=True)
                                             if d.alive(t) and t.get_description() == "Greeting"), None),
                               10, "the greeting")
            greetings.append(d.name(label))
            if "Robin" in greetings[-1]:
                break
        d.screenshot("greeting-after-relaunch")
        for window in self.chat_windows():
            self.close_window(window)
        self.assertTrue(any("Robin" in g for g in greetings), f"the greeting lost the name: {greetings}")
        self.assertFalse([g for g in greetings if d.re.search(r"\b[Tt]here\b[.?,]", g)],
                         f"the greeting calls the user 'there': {greetings}")

    # -----------------------------------------------------------------------------------------
    # 8. Every window from the keyboard and to a screen reader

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
                # Qt 6.4 hands a masked field's name to the bus as empty, whatever the view
                # names it; its description (the field's prompt) is what a screen reader has.
                if d.role(acc) == "password text" and acc.get_description().strip():
                    continue
                try:
                    box = d.extents(acc)
                except Exception:
                    continue
                unnamed.append(f"{where}: {d.role(acc)} at {box}")
        return unnamed

    def focused(self, window):
        """The control with the keyboard focus in `window`, or None: the innermost one, as a list
        that holds the focused row reports the focus too."""
        found = None
        for acc, _ in d.walk(d.fresh(window), showing_only=True):
            try:
                if d.states(acc).contains(d.pyatspi.STATE_FOCUSED):
                    found = acc
            except Exception:
                continue
        return found

    def tab_until(self, window, accepts, what, limit=30):
        for _ in range(limit):
            current = self.focused(window)
            if current is not None and accepts(current):
                return current
            d.key("Tab")
            time.sleep(0.15)
        self.fail(f"Tab never reached {what} in {d.name(window)!r}")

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
            time.sleep(1)
            unnamed += self.unnamed_controls(window, where)
            if where == "settings":
                for section in [n for n, b in self.buttons(window).items() if d.role(b) == "page tab"]:
                    self.press(window, section)
                    time.sleep(0.5)
                    unnamed += self.unnamed_controls(window, f"settings-{section}")
            self.close_window(window)
        d.key("ctrl+alt+space")
        chat = d.wait_for(lambda: self.chat_windows() and self.chat_windows()[-1], 15, "a chat window")
        time.sleep(1)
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

    # -----------------------------------------------------------------------------------------
    # 9. At 1.5x scaling every window opens on the screen

    @step
    def test_9_windows_on_screen_at_one_and_a_half(self):
        if self.app().running():
            self.app().process.send_signal(signal.SIGTERM)  # an orderly quit, as the session's end is
            self.assertIsNotNone(self.app().wait_exit(30), "Kestrune did not quit for the restart")
        Shared.app = d.Application(env={"KESTRUNE_WALKTHROUGH_MARK": Shared.marker,
                                        "QT_SCALE_FACTOR": "1.5"}).start()
        d.SCALE = 1.5
        try:
            self.scaled_windows_on_screen()
        finally:
            d.SCALE = 1.0

    def scaled_windows_on_screen(self):
        Shared.app.accessible(timeout=60)
        d.wait_for(self.tray_icon, 20, "Kestrune's icon in the tray")
        d.move_pointer(800, 20)  # near the top, where the chat window once opened above the screen
        d.key("ctrl+alt+space")
        chat = d.wait_for(lambda: self.chat_windows() and self.chat_windows()[-1], 15, "a chat window")
        time.sleep(1)
        d.screenshot("scaled-chat")
        self.assert_on_screen(chat, "the chat window at 1.5x")
        self.assert_frame_on_screen(chat, "the chat window at 1.5x")
        self.assert_children_inside(chat, "the chat window at 1.5x")
        self.close_window(chat)
        for row, title, what in UTILITY_WINDOWS:
            self.menu_row(row)
            window = self.app().window(title_match=title, timeout=15)
            time.sleep(1)
            d.screenshot(f"scaled-{what.replace(' ', '-')}")
            self.assert_on_screen(window, f"the {what} window at 1.5x")
            self.assert_frame_on_screen(window, f"the {what} window at 1.5x")
            if what == "activity":
                # Fitted to the screen, the sidebar once kept the hidden "No activity yet" row's
                # space between the search field and the filters.
                search = d.find(window, name_is="Search runs", timeout=10)
                first = d.find(window, "push button", name_is="All", timeout=10)
                gap = d.extents(first)[1] - sum(d.extents(search)[1::2])
                self.assertLess(gap, 40, f"{gap} px between the search field and the filters at 1.5x")
            self.close_window(window)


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

"""What the steps of the walkthrough share: the state one step hands the next, the `step` mark
that keeps a failing step's evidence, and the ways a person finds, presses and types into the
application's windows, opens its tray menu and talks in a chat window."""

import functools
import json
import os
import signal
import sys
import time
import traceback
import unittest

import desktop as d

# The message field's caret blinks for ten seconds after the last key or click in it, then
# rests: idle is measured after that.
CARET_REST = 11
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
    screen_reader = None
    focus_log = None
    observations = {}
    crashes_before = 0


def failure_evidence(step):
    """Saves what a person needs to see why a step failed."""
    d.screenshot(f"FAILED-{step}")
    try:
        app = Shared.app.accessible(timeout=2)
        d.dump(app, os.path.join(d.OUT, f"FAILED-{step}.tree.txt"))
    except Exception:
        pass


def crash_records():
    """The crash records of the application's diagnostic log, one line each."""
    path = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune", "diagnostics.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line.rstrip() for line in f if "] [CRASH] " in line]
    except FileNotFoundError:
        return []


def asked(listener, log, what, timeout=10):
    """What a bus listener (event_counter.py, kept_tree.py) writes when asked by SIGUSR1: the
    JSON line it appends to `log`."""
    with open(log) as f:
        before = sum(1 for _ in f)
    listener.send_signal(signal.SIGUSR1)

    def written():
        with open(log) as f:
            lines = f.readlines()
        return len(lines) > before and lines[-1].endswith("\n") and json.loads(lines[-1])
    return d.wait_for(written, timeout, what)


def step(test):
    """A step of the walkthrough: a failure keeps its evidence, and a crash of the application
    during the step fails it, even when a later look finds Kestrune running again."""
    @functools.wraps(test)
    def wrapper(self):
        Shared.crashes_before = len(crash_records())
        try:
            test(self)
            self.assert_no_crash(test.__name__)
        except unittest.SkipTest:
            raise
        except BaseException:
            if test.__name__ not in WAITING:
                traceback.print_exc(file=sys.stdout)  # at once: the summary comes minutes later
            failure_evidence(test.__name__)
            raise
        d.screenshot(test.__name__)
    return wrapper


class Helpers:
    """The helpers every part of the walkthrough uses; the parts are mixed into one TestCase."""

    # -----------------------------------------------------------------------------------------
    # windows and the controls in them

    def app(self):
        return Shared.app

    def assert_no_crash(self, during):
        new = crash_records()[Shared.crashes_before:]
        self.assertEqual(new, [], f"Kestrune crashed during {during}")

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

    def buttons(self, window):
        """The showing buttons of `window` by name; the first of two with one name wins."""
        found = {}
        for b in d.find_all(window, showing=True):
            if d.role(b) in ("push button", "check box", "radio button", "toggle button", "page tab",
                             "menu item") and d.alive(b):
                found.setdefault(d.name(b), b)
        return found

    def press(self, window, *names, timeout=10.0):
        """Clicks the first showing button of `window` with one of `names`, once it takes clicks
        (a new approval's Allow does not for a moment), as a person waits for it."""
        def enabled(button):
            try:
                return d.states(button).contains(d.pyatspi.STATE_ENABLED)
            except Exception:
                return False

        def lookup():
            found = self.buttons(window)
            return next((found[n] for n in names if n in found and enabled(found[n])), None)
        def click_found():
            button = lookup()
            if button is None:
                return None
            self.click(button)  # fails when the control went between the look-up and the click
            return button
        return d.wait_for(click_found, timeout, f"a button {names} in {d.name(window)!r}")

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

    def tab_until(self, window, accepts, what, limit=30, key="Tab"):
        for _ in range(limit):
            current = self.focused(window)
            if current is not None and accepts(current):
                return current
            d.key(key)
            time.sleep(0.15)
        self.fail(f"{key} never reached {what} in {d.name(window)!r}")

    def tooltips(self, window):
        return [t for t in d.find_all(d.fresh(window), showing=True) if d.role(t) == "tool tip" and d.alive(t)]

    @staticmethod
    def settled(look, timeout, what):
        """Waits until two looks a moment apart see the same (an ease or a list's loading has ended)
        and gives it: before something is said to be absent, the view must have come to rest."""
        last = [object()]

        def same():
            now = look()
            still = now == last[0]
            last[0] = now
            if not still:
                time.sleep(0.25)
            return (now,) if still else None
        return d.wait_for(same, timeout, what)[0]

    def tree_of(self, window):
        """What a screen reader finds showing in `window`: each control's role, name and place."""
        look = []
        for acc, depth in d.walk(d.fresh(window), showing_only=True):
            try:
                look.append((depth, d.role(acc), d.name(acc), d.extents(acc)))
            except Exception:
                look.append((depth, d.role(acc), d.name(acc), None))
        return look

    # -----------------------------------------------------------------------------------------
    # the tray icon and its menu window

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

    # -----------------------------------------------------------------------------------------
    # chat windows, their transcript, and what the model server was sent

    @staticmethod
    def windows_named(title):
        """The showing windows of any program on the desktop whose title is `title`."""
        return [w for a in d.children(d.pyatspi.Registry.getDesktop(0)) for w in d.children(a)
                if d.name(w) == title and d.is_showing(w)]

    def chat_windows(self):
        return [w for w in d.children(d.fresh(self.app().accessible()))
                if d.is_showing(w) and d.find_all(w, name_is="Message input", showing=True)]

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

    def row_texts(self, window):
        """Each transcript row's words: its own name and those of everything inside it."""
        texts = []
        for row in self.rows(window):
            words = [d.name(acc) + " " + d.text_of(acc) for acc, _ in d.walk(d.fresh(row))]
            texts.append(" ".join(words))
        return texts

    # A stream held on the step's word (model_server.py's Holds): what a step watches while a
    # reply streams is there however slow the machine is.
    def model_word(self, path, body=None):
        import json
        import urllib.request
        data = None if body is None else json.dumps(body).encode()
        with urllib.request.urlopen(f"http://127.0.0.1:{Shared.port}{path}", data=data, timeout=10) as answer:
            return json.loads(answer.read() or b"{}")

    def hold_stream(self, turn, at):
        """The next `turn` ("table", "slowly") stops after each fraction `at` of its text."""
        self.model_word("/walkthrough/hold", {"turn": turn, "at": list(at)})

    def release_stream(self, every=False):
        """Lets the held stream go on to its next stop, or with `every` to its end."""
        self.model_word("/walkthrough/release", {"every": every})

    def stream_waits_at(self):
        """The stop the held stream waits at (0, 1, ...), or -1."""
        return self.model_word("/walkthrough/held")["waiting"]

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

    # -----------------------------------------------------------------------------------------
    # the running application

    def ensure_running(self):
        if not self.app().running():
            Shared.app = d.Application(env={"KESTRUNE_WALKTHROUGH_MARK": Shared.marker}).start()
            Shared.app.accessible(timeout=60)
            d.wait_for(self.tray_icon, 20, "Kestrune's icon in the tray")

    def quit_dialog(self, timeout=10):
        return self.app().window(title="Quit Kestrune?", timeout=timeout)

"""Steps 8i-8j: the keyboard's ring on every Tab stop of every window, in the light palette and,
relaunched with a dark desktop scheme, in the dark one. The screen reader that listens all
through the walkthrough says where the focus went; the ring must show there: at least 40 pixels
round the control change by 3:1 when the focus leaves it, and the control lies in its window."""

import json
import os
import signal
import time

import desktop as d
import screen
from steps.helpers import Helpers, Shared, step

# A ring is seen when this many pixels round the control change by 3:1 or more.
RING_PIXELS = 40
RING_CONTRAST = 3.0
# How far outside and inside its edge a control's ring is looked for.
OUTSIDE, INSIDE = 4, 3
# Long enough for a Tab round the largest window; a round that does not end within it is a trap.
STOPS_AT_MOST = 60

# The dark desktop scheme the relaunch reads, as KDE keeps it (Qt reads it under a KDE session).
DARK_SCHEME = {
    "Colors:Window": {"BackgroundNormal": "42,42,46", "ForegroundNormal": "240,240,243"},
    "Colors:View": {"BackgroundNormal": "30,30,33", "ForegroundNormal": "240,240,243",
                    "BackgroundAlternate": "51,51,56"},
    "Colors:Button": {"BackgroundNormal": "58,58,64", "ForegroundNormal": "240,240,243"},
    "Colors:Selection": {"BackgroundNormal": "61,139,253", "ForegroundNormal": "255,255,255"},
    "Colors:Tooltip": {"BackgroundNormal": "58,58,64", "ForegroundNormal": "240,240,243"},
}


class Heard:
    """The focus the screen reader heard, read from its log as it grows."""

    def __init__(self):
        self.offset = os.path.getsize(Shared.focus_log)

    def next(self, timeout=5.0):
        """The last control that gained the focus since the previous call, once one has."""
        def read():
            with open(Shared.focus_log, encoding="utf-8") as f:
                f.seek(self.offset)
                lines = f.readlines()
            if not lines or not lines[-1].endswith("\n"):
                return None
            self.offset += sum(len(line.encode("utf-8")) for line in lines)
            events = [e for e in map(json.loads, lines) if gained(e)]
            return events[-1] if events else None
        return d.wait_for(read, timeout, "the screen reader to hear the focus move")


def gained(event):
    """A control gaining the focus (the bridge sends "focus:" too, for the same change: one of
    the two is enough)."""
    return event.get("event") == "object:state-changed:focused"


def on_edge(px, py, box, margin=0):
    """Whether the pixel lies in the band round `box` where its ring is drawn."""
    x, y, w, h = box
    inside_outer = x - OUTSIDE - margin <= px < x + w + OUTSIDE + margin and y - OUTSIDE - margin <= py < y + h + OUTSIDE + margin
    inside_inner = x + INSIDE + margin <= px < x + w - INSIDE - margin and y + INSIDE + margin <= py < y + h - INSIDE - margin
    return inside_outer and not inside_inner


def changed_pixels(before, after, box, spared):
    """Pixels round `box` (its edge, OUTSIDE beyond and INSIDE within it) whose colours in the two
    pictures differ by RING_CONTRAST or more; those on the ring of the control the focus went to
    (`spared`, which may hold this one, as a list's row holds its buttons) are not counted."""
    x, y, w, h = box
    count = 0
    for py in range(y - OUTSIDE, y + h + OUTSIDE):
        for px in range(x - OUTSIDE, x + w + OUTSIDE):
            if not on_edge(px, py, box) or on_edge(px, py, spared, margin=1):
                continue
            a, b = before.pixel(px, py), after.pixel(px, py)
            if a is not None and b is not None and a != b and screen.contrast(a, b) >= RING_CONTRAST:
                count += 1
    return count


def still(box, timeout=5.0):
    """A picture of the screen once the band round `box` holds still from one look to the next:
    on a loaded machine the ring (or a view scrolling to the control) is drawn some while after
    the reader hears the focus move."""
    picture = screen.Grab()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        again = screen.Grab()
        if changed_pixels(picture, again, box, (0, 0, 0, 0)) == 0:
            return again
        picture = again
    return picture


def ring_moved(before, left, went, timeout=10.0):
    """A picture of the screen once the ring has gone from round `left` (the control the focus
    left, as `before` shows it) and the band round `went` holds still; the last picture taken
    when that does not come within `timeout`."""
    deadline = time.monotonic() + timeout
    after = screen.Grab()
    while changed_pixels(before, after, left, went) < RING_PIXELS and time.monotonic() < deadline:
        after = screen.Grab()
    return still(went, max(0.0, deadline - time.monotonic())) if time.monotonic() < deadline else after


class FocusRings(Helpers):
    """8i-8j. A ring on every Tab stop of every window, in both palettes"""

    palette = "light"

    def ring_round(self, window, where, first_key="Tab", start_here=False):
        """Goes round `window`'s Tab stops until the focus comes back to the first, checking the
        ring of each; gives the problems found. With start_here the control that has the focus
        now (given as the window opened) is the first stop."""
        heard = Heard()
        problems, stops = [], []
        frame = d.extents(d.fresh(window))
        current = None
        if start_here:
            current = d.wait_for(self.last_focus, 5, f"the focus in {where}")
        else:
            d.key(first_key)
            try:
                current = heard.next()
            except d.StepFailure:  # the focus did not move: it was on the one Tab stop there is
                current = self.last_focus()
        current = self.placed(window, current)
        picture = still(tuple(current["box"]))
        for _ in range(STOPS_AT_MOST):
            stop = (current["role"], current["name"], tuple(current["box"]))
            stops.append(stop)
            d.key("Tab")
            try:
                following = heard.next(timeout=2.0)
            except d.StepFailure:
                if len(stops) == 1:
                    problems += self.lone_stop_problems(window, where, stop, picture)
                else:
                    problems.append(f"{where}: Tab stays on {stop[0]} {stop[1]!r}")
                break
            following = self.placed(window, following)
            after = ring_moved(picture, stop[2], tuple(following["box"]))
            problems += self.ring_problems(where, frame, stop, picture, after, following)
            nxt = (following["role"], following["name"], tuple(following["box"]))
            if nxt == stop:
                problems.append(f"{where}: Tab stays on {stop[0]} {stop[1]!r}")
                break
            if nxt == stops[0]:
                break
            current, picture = following, after
        else:
            problems.append(f"{where}: Tab went round {STOPS_AT_MOST} controls without coming back: "
                            f"{[s[1] for s in stops[:8]]}...")
        problems += d.label_stops(where, stops)
        print(f"  {self.palette} {where}: {len(stops)} Tab stops")
        return problems

    def placed(self, window, event):
        """The event's control with its place on the screen. The listener cannot always ask
        for it (Qt's bridge leaves some controls without the component interface at first):
        then it is read from the window's tree, where the control has the focus."""
        if event.get("box") and event["box"][2] > 0 and event["box"][3] > 0:
            return event
        time.sleep(0.1)
        control = d.wait_for(lambda: self.focused(window), 20, f"the focused control of {d.name(window)!r}")
        return dict(event, name=d.name(control), role=d.role(control), box=list(d.extents(control)))

    def ring_problems(self, where, frame, stop, before, after, following):
        role, name, box = stop
        problems = []
        if not d.inside(box, frame, slack=2):
            problems.append(f"{where}: {role} {name!r} at {box} has the focus outside its window {frame}")
            return problems
        count = changed_pixels(before, after, box, tuple(following["box"]))
        if count < RING_PIXELS:
            label = f"{self.palette}-{where}-{name or role}".replace(" ", "-").replace("/", "-")[:60]
            grown = (box[0] - 20, box[1] - 20, box[2] + 40, box[3] + 40)
            before.save_png(os.path.join(d.OUT, f"ring-{label}-focused.png"), grown)
            after.save_png(os.path.join(d.OUT, f"ring-{label}-left.png"), grown)
            problems.append(f"{where}: {role} {name!r} at {box}: {count} pixels change by 3:1 when the focus leaves")
        return problems

    def last_focus(self):
        with open(Shared.focus_log, encoding="utf-8") as f:
            events = [e for e in (json.loads(line) for line in f if line.endswith("\n")) if gained(e)]
        return events[-1] if events else None

    def lone_stop_problems(self, window, where, stop, picture):
        """A window whose one Tab stop Tab cannot leave: its ring is compared with the window
        put in the background by the tray's menu, where no ring shows."""
        self.open_menu()
        time.sleep(0.25)
        after = screen.Grab()
        d.key("Escape")
        problems = self.ring_problems(where, d.extents(d.fresh(window)), stop, picture, after,
                                      {"box": [0, 0, 0, 0]})
        self.click_window(window)
        return problems

    # -----------------------------------------------------------------------------------------
    # every window

    def rings_everywhere(self):
        problems = []
        _, menu = self.open_menu()
        problems += self.ring_round(menu, "menu")
        d.key("Escape")

        d.key("ctrl+alt+space")
        chat = d.wait_for(lambda: self.chat_windows() and self.chat_windows()[-1], 15, "a chat window")
        try:
            self.send(chat, "A short one, please")
            self.assertEqual(self.wait_answer_end(chat), "done")
            self.click_window(chat)
            problems += self.ring_round(chat, "chat")

            # Settings opened by its shortcut shows the ring on its tab at once; the arrows move
            # it from tab to tab, and Tab goes round each page.
            self.click(d.find(chat, name_is="Message input", timeout=10))
            d.key("ctrl+comma")
            settings = self.app().window(title_match="Kestrune Settings", timeout=15)
            time.sleep(0.5)
            tabs = [n for n, b in self.buttons(settings).items() if d.role(b) == "page tab"]
            problems += self.ring_round(settings, f"settings-{tabs[0]}", start_here=True)
            for tab in tabs[1:]:
                problems += self.ring_round(settings, f"settings-{tab}", first_key="Right")
            self.press(settings, "General")
            self.press(settings, "Replay Tutorial")
            tutorial = self.app().window(title="Kestrune Tutorial", timeout=15)
            time.sleep(0.5)
            problems += self.ring_round(tutorial, "tutorial", start_here=True)
            d.key("Escape")
            self.close_window(settings)
        finally:
            self.close_window(chat)

        for row, title, where in (("Activity...", "Activity", "activity"),
                                  ("Scheduled Tasks...", "Scheduled Tasks", "scheduled-tasks"),
                                  ("Diagnostic Centre...", "Diagnostic Centre", "diagnostic-centre")):
            self.menu_row(row)
            window = self.app().window(title_match=title, timeout=15)
            self.settled(lambda: self.tree_of(window), 15, f"the {where} window to come to rest")
            self.click_window(window)
            problems += self.ring_round(window, where)
            self.close_window(window)

        self.menu_row("Quit Kestrune")
        dialog = self.quit_dialog()
        time.sleep(0.3)
        problems += self.ring_round(dialog, "quit-question", start_here=True)
        d.key("Escape")
        d.wait_for(lambda: not d.is_showing(d.fresh(dialog)), 5, "Escape to close the quit question")
        return problems

    def onboarding_rings(self, window):
        """Every step of the onboarding, from its welcome, the provider step with Ollama chosen."""
        problems = []
        for number in range(1, 6):
            d.wait_for(lambda: d.find_all(window, name_is=f"Step {number} of 5", showing=True), 10,
                       f"onboarding step {number}")
            time.sleep(0.5)
            if number == 3:
                ollama = self.press(window, "Local (Ollama)")
                d.wait_for(lambda: d.states(ollama).contains(d.pyatspi.STATE_CHECKED), 5, "Ollama chosen")
            problems += self.ring_round(window, f"onboarding-{number}")
            if number < 5:
                self.press(window, "Get started", "Continue")
        return problems

    def heard_in(self, window):
        """Waits for the reader's last focus to be the control with the keys in `window`, where a
        round that starts here begins."""
        def heard():
            focused, last = self.focused(window), self.last_focus()
            return focused is not None and last is not None and last.get("name") == d.name(focused)
        d.wait_for(heard, 10, f"the reader to hear the keys in {d.name(window)!r}")

    def asked_for_again(self):
        """Settings brought forward on a tab a click chose shows its ring where its keys are, as a
        window that opens does."""
        problems = []
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        try:
            time.sleep(0.5)
            self.press(settings, "Skills")
            d.find(settings, name_is="Built-in Skills", timeout=10)
            self.menu_row("Settings...")
            self.heard_in(settings)
            time.sleep(0.5)
            problems += self.ring_round(settings, "settings-Skills-asked-again", start_here=True)
        finally:
            self.close_window(settings)
        return problems

    def schedule_asked_for_again(self):
        """The schedule window brought forward by Settings' "Manage Tasks..." after clicks in it
        had put its keys where no ring shows: the ring shows round the control with its keys.
        That control is found in the window's tree (what it is called does not matter), and its
        edge is compared in two pictures taken with the pointer at the same place, before and
        after the window is asked for again."""
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        schedule = None
        try:
            self.press(settings, "Agent")
            manage = d.find(settings, name_is="Manage Tasks...", timeout=10)
            at = d.centre(manage)
            self.click(manage)
            schedule = self.app().window(title_match="Scheduled Tasks", timeout=15)
            self.settled(lambda: self.tree_of(schedule), 15, "the scheduled-tasks window to come to rest")
            # Clicks put the keys on a task's switch, where no ring shows: turned off (the switch
            # asks first) and on again, which it does at once, taking the keys from the click.
            # The empty window has no control a click moves the keys to; step 4n schedules a task.
            switch = next((b for n, b in self.buttons(schedule).items() if n.startswith("Enable ")), None)
            if switch is None:
                return ["scheduled-tasks asked for again: the window lists no task whose switch a click can "
                        "put the keys on (step 4n schedules one)"]
            checked = lambda: d.states(d.fresh(switch)).contains(d.pyatspi.STATE_CHECKED)  # noqa: E731
            if checked():
                self.click(switch)
                self.press(schedule, "Disable")
                d.wait_for(lambda: not checked(), 10, "the task turned off")
            self.click(switch)
            d.wait_for(checked, 10, "the task turned on again")
            keys = d.wait_for(lambda: self.focused(schedule), 10, "the control with the keys in the schedule window")
            what = f"{d.role(keys)} {d.name(keys)!r}"
            box = tuple(d.extents(keys))
            # Where Manage Tasks... will be clicked, over the schedule window: the same hover in both.
            d.move_pointer(*at)
            time.sleep(0.5)
            before = screen.Grab()
            self.click_window(settings)
            d.wait_for(lambda: d.states(d.fresh(settings)).contains(d.pyatspi.STATE_ACTIVE), 10,
                       "Settings to come forward")
            self.click(d.find(settings, name_is="Manage Tasks...", timeout=10))
            d.wait_for(lambda: d.states(d.fresh(schedule)).contains(d.pyatspi.STATE_ACTIVE), 10,
                       "the schedule window to come forward")
            time.sleep(0.5)
            after = screen.Grab()
            again = self.focused(schedule)
            if again is None or (d.role(again), d.name(again), tuple(d.extents(again))) != (d.role(keys), d.name(keys), box):
                return [f"scheduled-tasks asked for again: the keys moved from {what} at {box} to "
                        f"{(d.role(again), d.name(again)) if again is not None else 'nowhere'}"]
            count = changed_pixels(before, after, box, (0, 0, 0, 0))
            if count >= RING_PIXELS:
                return []
            grown = (box[0] - 20, box[1] - 20, box[2] + 40, box[3] + 40)
            before.save_png(os.path.join(d.OUT, "ring-scheduled-tasks-clicked.png"), grown)
            after.save_png(os.path.join(d.OUT, "ring-scheduled-tasks-asked-again.png"), grown)
            return [f"scheduled-tasks asked for again: {what} at {box}, where its keys are: only {count} "
                    f"pixels round it change by 3:1 from the click's picture"]
        finally:
            if schedule is not None:
                self.close_window(schedule)
            self.close_window(settings)

    @step
    def test_8i_a_ring_on_every_tab_stop(self):
        self.ensure_running()
        problems = self.rings_everywhere()
        self.assertEqual(problems, [], "Tab stops without a ring (pictures in ring-*.png)")

    @step
    def test_8l_a_window_asked_for_again_shows_its_ring(self):
        """Settings asked for again on its Skills tab, and the schedule window by Manage Tasks..."""
        self.ensure_running()
        problems = self.asked_for_again() + self.schedule_asked_for_again()
        self.assertEqual(problems, [], "windows asked for again without a ring (ring-*.png)")

    def schedule_by_the_keys(self):
        """Settings' Agent pane reached by the arrows, its "Manage Tasks..." by Tab and pressed
        by Space: the schedule window, new and listing a task, comes forward with its keys, which
        the reader hears land there, and with its ring round them."""
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        schedule = None
        try:
            self.heard_in(settings)
            self.tab_until(settings, lambda acc: d.role(acc) == "page tab" and d.name(acc) == "Agent", "the Agent tab",
                           limit=10, key="Right")
            self.tab_until(settings, lambda acc: d.name(acc) == "Manage Tasks...", "Manage Tasks...", limit=40)
            d.key("space")
            schedule = self.app().window(title_match="Scheduled Tasks", timeout=15)
            try:
                d.wait_for(lambda: d.states(d.fresh(schedule)).contains(d.pyatspi.STATE_ACTIVE), 10,
                           "the schedule window to take the keys")
                keys = d.wait_for(lambda: self.focused(schedule), 10, "a control with the keys in the schedule window")
                self.heard_in(schedule)
            except d.StepFailure as failure:
                last = self.last_focus()
                left = self.focused(settings)
                return [f"schedule window opened by the keys: {failure}; the reader last heard "
                        f"{last and (last.get('role'), last.get('name'))}, Settings' keys on "
                        f"{left and (d.role(left), d.name(left))}"]
            time.sleep(0.5)
            return self.ring_round(schedule, f"scheduled-tasks-by-keys-{d.name(keys)}", start_here=True)
        finally:
            if schedule is not None:
                self.close_window(schedule)
            self.close_window(settings)

    @step
    def test_8m_the_schedule_window_opened_by_the_keys_from_settings(self):
        self.ensure_running()
        if "Weekly tidy" not in self.scheduled_tasks():
            # A window with a task to list (the heartbeat is not listed), as after step 4n.
            window = self.chat()
            self.send(window, "Schedule a weekly tidy")
            self.assertEqual(self.wait_answer_end(window), "approval")
            self.allow_by_keyboard(window)
            self.assertEqual(self.wait_answer_end(window), "done")
        problems = self.schedule_by_the_keys()
        self.assertEqual(problems, [], "the schedule window opened by the keys (ring-*.png)")

    @step
    def test_8j_a_ring_on_every_tab_stop_in_the_dark(self):
        """Relaunched on a dark desktop, as a new user: the onboarding and the tutorial, then
        every window."""
        if self.app().running():
            self.app().process.send_signal(signal.SIGTERM)
            self.assertIsNotNone(self.app().wait_exit(30), "Kestrune did not quit for the relaunch")
        config = os.environ["XDG_CONFIG_HOME"]
        with open(os.path.join(config, "kdeglobals"), "w") as f:
            for group, entries in DARK_SCHEME.items():
                f.write(f"[{group}]\n" + "".join(f"{k}={v}\n" for k, v in entries.items()) + "\n")
        settings = os.path.join(config, "Kestrune", "Kestrune.conf")
        with open(settings, encoding="utf-8") as f:
            kept = [line for line in f if not line.startswith(("onboardingComplete=", "tutorialCompleted="))]
        with open(settings, "w", encoding="utf-8") as f:
            f.writelines(kept)
        FocusRings.palette = "dark"
        try:
            Shared.app = d.Application(env={"KESTRUNE_WALKTHROUGH_MARK": Shared.marker, "XDG_CURRENT_DESKTOP": "KDE",
                                            "KDE_SESSION_VERSION": "5"}).start()
            Shared.app.accessible(timeout=60)
            onboarding = self.app().window(title="Welcome to Kestrune", timeout=60)
            problems = self.onboarding_rings(onboarding)
            self.press(onboarding, "Open Kestrune")
            tutorial = self.app().window(title="Kestrune Tutorial", timeout=15)
            time.sleep(0.5)
            problems += self.ring_round(tutorial, "tutorial", start_here=True)
            d.key("Escape")
            d.wait_for(lambda: not d.is_showing(d.fresh(tutorial)), 5, "Escape to close the tutorial")
            d.wait_for(self.tray_icon, 20, "Kestrune's icon in the tray")
            problems += self.rings_everywhere()
            self.assertEqual(problems, [], "Tab stops without a ring in the dark (pictures in ring-dark-*.png)")
        finally:
            FocusRings.palette = "light"
            os.remove(os.path.join(config, "kdeglobals"))

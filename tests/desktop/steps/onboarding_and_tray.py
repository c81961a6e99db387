"""Steps 1 and 2: the first launch's onboarding and tutorial, then the tray icon, its menu window
and every window the menu opens; Settings is pointed at the walkthrough's model server."""

import os
import time

import desktop as d
from steps.helpers import UTILITY_WINDOWS, Helpers, Shared, step


class OnboardingAndTray(Helpers):
    """1-2. The first launch, then the tray and the windows its menu opens."""

    # -----------------------------------------------------------------------------------------
    # 1. First launch: onboarding and the tutorial

    def field(self, window, accessible_name):
        return d.find(window, name_is=accessible_name,
                      name_match=None, timeout=10)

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
        self.assert_no_frame_above(window, "onboarding step 2")
        self.type_into(self.field(window, "Name"), "Robin")
        self.press(window, "Continue", "Skip")
        at_step(3)
        self.provider_step_as_heard(window)
        self.press(window, "Anthropic (Claude)")  # the chosen one, clicked again, stays chosen
        ollama = self.press(window, "Local (Ollama)")
        d.wait_for(lambda: d.states(ollama).contains(d.pyatspi.STATE_CHECKED), 5, "Ollama chosen")
        self.assertEqual(self.providers_checked(window), ["Local (Ollama)"],
                         "the providers should be radio buttons, exactly one checked")
        self.press(window, "Continue", "Configure later")
        at_step(4)
        self.press(window, "Continue")
        at_step(5)
        self.press(window, "Open Kestrune")
        self.quit_asked_as_the_tutorial_opens()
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


    def quit_asked_as_the_tutorial_opens(self):
        """The menu's Quit right after "Open Kestrune": the question stays in front of the
        tutorial that opens meanwhile, and its buttons answer a click; the tutorial then takes
        clicks again."""
        self.menu_row("Quit Kestrune")
        try:
            dialog = self.quit_dialog(timeout=4)
        except d.StepFailure:
            # The menu window hides as the tutorial takes the activation: a click that reached
            # the row's place after that found no menu there. Asked again once the tutorial shows.
            tutorial = self.app().window(title="Kestrune Tutorial", timeout=20)
            d.wait_for(lambda: d.find_all(tutorial, name_is="Step 1 of 5", showing=True), 10, "the tutorial")
            print("  the first Quit found the menu gone; asked again over the tutorial", flush=True)
            self.menu_row("Quit Kestrune")
            dialog = self.quit_dialog()
        tutorial = self.app().window(title="Kestrune Tutorial", timeout=20)
        d.wait_for(lambda: d.find_all(tutorial, name_is="Step 1 of 5", showing=True), 10, "the tutorial's first step")
        time.sleep(1)  # the window manager stacks the tutorial
        d.screenshot("quit-question-over-the-tutorial")
        self.press(dialog, "Cancel")
        d.wait_for(lambda: not d.is_showing(dialog), 5, "a click on the question's Cancel to answer it")
        self.assertTrue(self.app().running(), "Cancel quit the application")

    def providers_checked(self, window):
        """The provider choices that read as checked; a choice that is no radio button counts
        as one, named so."""
        names = ("Anthropic (Claude)", "Local (Ollama)")
        checked = []
        for acc in d.find_all(d.fresh(window), showing=True):
            if d.name(acc) in names and d.role(acc) not in ("label", "static"):
                if d.role(acc) != "radio button":
                    checked.append(f"{d.name(acc)} ({d.role(acc)})")
                elif d.states(acc).contains(d.pyatspi.STATE_CHECKED):
                    checked.append(d.name(acc))
        return sorted(checked)

    def assert_no_frame_above(self, window, what):
        """A reader arriving at a step's first control hears no frame of the wizard's first."""
        focused = d.wait_for(lambda: self.focused(window), 5, f"the keys on {what}")
        above = []
        acc = focused.parent
        while acc is not None and acc != window:
            above.append(d.role(acc))
            acc = acc.parent
        self.assertNotIn("layered pane", above, f"{what}: {d.name(focused)!r} lies in {above}")

    def provider_step_as_heard(self, window):
        """The provider step as a screen reader says it: the key field named by its label, no
        frame before the first control, and no Tab stop a label."""
        self.assert_no_frame_above(window, "onboarding step 3")
        key = d.find(window, "password text", timeout=5)
        self.assertEqual(d.name(key), "API key", "the masked key field is not named by its label")
        stops = []
        for _ in range(10):
            focused = self.focused(window)
            if focused is not None:
                stops.append((d.role(focused), d.name(focused)))
            d.key("Tab")
            time.sleep(0.15)
        self.assertEqual([s for s in stops if s[0] in ("label", "static")], [],
                         f"the keys stop at a label on the provider step: {stops}")
        self.assertTrue(any(role == "link" for role, _ in stops), f"Tab never reached the key page's link: {stops}")

    # -----------------------------------------------------------------------------------------
    # 2. The tray icon, its menu window, and every window it opens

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
            if what == "scheduled tasks" and d.find_all(window, name_is="No Scheduled Tasks", showing=True):
                # With nothing to list, the keys rest on a control that says so.
                focused = d.wait_for(lambda: self.focused(window), 5, "the keys in the empty schedule")
                self.assertTrue(d.name(focused), f"the empty schedule's focus has no name ({d.role(focused)})")
            if what == "settings":
                self.point_at_model_server(window)
            self.close_window(window)
            if what == "settings":
                self.model_server_kept()

    def point_at_model_server(self, settings):
        """The address typed into Settings › Model and saved by Return, as the Save beside it saves."""
        self.press(settings, "Model")
        url = d.find(settings, name_is="Server URL", timeout=10)
        self.type_into(url, f"http://127.0.0.1:{Shared.port}")
        d.key("Return")
        d.find(settings, name_is="Saved", timeout=10)
        d.screenshot("settings-model-server")

    def model_server_kept(self):
        """Settings opened again shows the address saved by Return."""
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        try:
            self.press(settings, "Model")
            url = d.find(settings, name_is="Server URL", timeout=10)
            d.wait_for(lambda: d.text_of(url) == f"http://127.0.0.1:{Shared.port}", 10,
                       "the address saved by Return in Settings › Model opened again")
        finally:
            self.press(settings, "General")
            self.close_window(settings)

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

    @step
    def test_2c_permission_marks_level_with_their_rows(self):
        """Settings › Permissions: each row's "Not required on Linux" mark stands level with the
        row's title, so no mark reads as the next row's, however the descriptions wrap."""
        titles = ("Accessibility", "Full Disk Access", "Automation", "Screen Capture")
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        try:
            self.press(settings, "Permissions")
            rows = [d.find(settings, name_is=title, timeout=10) for title in titles]
            marks = d.wait_for(lambda: (lambda found: len(found) == len(titles) and found)(
                d.find_all(settings, name_is="Not required on Linux", showing=True)), 10, "the four marks")
            time.sleep(0.5)  # drawn, for the screenshot
            d.screenshot("settings-permissions")
            middle = lambda acc: (lambda box: box[1] + box[3] / 2)(d.extents(acc))
            marks = sorted(marks, key=middle)
            for title, row, mark in zip(titles, rows, marks):
                self.assertLessEqual(abs(middle(mark) - middle(row)), 3,
                                     f"the mark of {title!r} {d.extents(mark)} is not level with its title "
                                     f"{d.extents(row)}")
        finally:
            self.press(settings, "General")
            self.close_window(settings)

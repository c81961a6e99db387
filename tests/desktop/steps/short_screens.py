"""Step 9b: on short screens, 1280x720 and 1366x768 at 1.5x scaling (853x480 and 911x512 in the
application's own units), the chat window and the Diagnostic Centre open wholly on the screen,
the edge that resizes them included, and every control of each is on it and takes the pointer."""

import signal
import time

import desktop as d
from steps.helpers import Helpers, Shared, step

SHORT_SCREENS = ((1280, 720), (1366, 768))
CHAT_CONTROLS = ("Message input", "Add folder", "Attach file", "Start voice input", "Send message")
DIAGNOSTIC_CONTROLS = ("Describe your issue", "Send message", "Submit Report via Email", "View Log File")


class ShortScreens(Helpers):
    """9b. The chat window and the Diagnostic Centre on short screens"""

    @step
    def test_9b_short_screens(self):
        try:
            for width, height in SHORT_SCREENS:
                self.stop_app()
                with d.SmallDesktop(width, height):
                    Shared.app = d.Application(env={"KESTRUNE_WALKTHROUGH_MARK": Shared.marker,
                                                    "QT_SCALE_FACTOR": "1.5"}).start()
                    d.SCALE = 1.5
                    try:
                        self.windows_on_a_short_screen(f"{width}x{height}")
                    finally:
                        d.SCALE = 1.0
                        self.stop_app()
        finally:
            self.ensure_running()

    def stop_app(self):
        if self.app().running():
            self.app().process.send_signal(signal.SIGTERM)  # an orderly quit, as the session's end is
            self.assertIsNotNone(self.app().wait_exit(30), "Kestrune did not quit for the restart")

    def windows_on_a_short_screen(self, screen):
        Shared.app.accessible(timeout=60)
        d.wait_for(self.tray_icon, 20, "Kestrune's icon in the tray")
        sw, sh = d.screen_size()
        d.move_pointer(sw / 2, sh / 2)
        d.key("ctrl+alt+space")
        chat = d.wait_for(lambda: self.chat_windows() and self.chat_windows()[-1], 15, "a chat window")
        time.sleep(1)
        d.screenshot(f"short-{screen}-chat")
        self.whole_with_its_controls(chat, f"the chat window on {screen}", CHAT_CONTROLS, "Message input")
        self.close_window(chat)

        self.menu_row("Diagnostic Centre...")
        centre = self.app().window(title_match="Diagnostic Centre", timeout=15)
        time.sleep(1)
        d.screenshot(f"short-{screen}-diagnostic-centre")
        self.whole_with_its_controls(centre, f"the Diagnostic Centre on {screen}", DIAGNOSTIC_CONTROLS,
                                     "Describe your issue")
        self.close_window(centre)

    def whole_with_its_controls(self, window, what, controls, field_name):
        self.assert_on_screen(window, what)
        # The frame, title bar and the bottom edge that resizes the window included.
        self.assert_frame_on_screen(window, what)
        self.assert_children_inside(window, what)
        sw, sh = d.screen_size()
        box = d.extents(window)
        for name in controls:
            control = d.find(window, name_is=name, timeout=10)
            inner = d.extents(control)
            self.assertGreater(inner[2] * inner[3], 0, f"{name} in {what} has no size")
            self.assertTrue(d.inside(inner, (0, 0, sw, sh)), f"{name} in {what} is off the screen: {inner}")
            self.assertTrue(d.inside(inner, box), f"{name} in {what} is outside its window {box}: {inner}")
        # Reached by the pointer: a click in the field gives it the keys, and what is typed is there.
        field = d.find(window, name_is=field_name, timeout=10)
        self.click(field)
        d.type_text("fits on a short screen")
        d.wait_for(lambda: "fits on a short screen" in d.text_of(d.fresh(field)), 5, f"the text typed in {what}")

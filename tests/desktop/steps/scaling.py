"""Step 9, the last: relaunched at 1.5x scaling, the chat window and every utility window open on
the screen."""

import signal
import time

import desktop as d
from steps.helpers import UTILITY_WINDOWS, Helpers, Shared, step


class Scaling(Helpers):
    """9. At 1.5x scaling every window opens on the screen"""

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

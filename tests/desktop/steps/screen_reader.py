"""Step 2c: every window opened and closed while a screen reader listens on the accessibility bus
(the walkthrough's listener, on from its start), the chat window and Settings after their file
dialogs have been open: Kestrune is alive after each close and its log holds no crash."""

import time

import desktop as d
from steps.helpers import UTILITY_WINDOWS, Helpers, step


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

"""Step 6: the Diagnostic Centre takes what is typed, and the menu window's Recent Chats opens
beside the tray icon and, closed, hides its rows; by keys alone, with a reader listening, the menu
opens from any Kestrune window and leads to the Diagnostic Centre and an earlier conversation.

6d needs onboarding done with Ollama at the walkthrough's model server (step 1 before it)."""

import os
import time

import desktop as d
import orca_reader
from steps.helpers import Helpers, step


class MenuAndDiagnostics(Helpers):
    """6. The Diagnostic Centre's input and the menu's Recent Chats"""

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
        # The list closes with a short ease: the menu's rows come to rest first.
        self.settled(lambda: self.tree_of(menu), 10, "the menu to come to rest after closing Recent Chats")
        # Drawn at no height over the rows below, a row once took the click meant for those.
        shown = [f"{d.name(r)!r} {d.extents(r)}" for r in d.find_all(menu, name_match="short answer")
                 if d.is_showing(r)]
        self.assertEqual(shown, [], "closed, Recent Chats still reports its rows showing")
        d.key("Escape")

    def keys_to_row(self, reader, menu, name):
        """Tab round the menu window to the row whose name holds `name`, as a listener does; what
        was said there."""
        said = []
        for _ in range(14):
            _, heard = reader.key("Tab")
            said = [u["text"] for u in heard]
            focused = self.focused(menu)
            if focused is not None and name.lower() in d.name(focused).lower():
                return " ".join(said)
        self.fail(f"Tab never reached {name!r} in the menu window (last said {said!r})")

    def menu_by_f10(self, reader, where):
        """F10 in the window with the keys: the menu window opens and takes them."""
        reader.quiet()
        d.key("F10")
        menu = d.wait_for(self.menu_window, 10, f"the menu window opened by F10 from {where}")
        d.wait_for(lambda: d.states(d.fresh(menu)).contains(d.pyatspi.STATE_ACTIVE), 10,
                   "the menu window to take the keys")
        return menu

    @step
    def test_6d_menu_windows_reached_by_keys_alone(self):
        """The trayer tray takes no keys, as many desktops' trays do not: from the chat window the
        global shortcut opens, F10 opens Kestrune's menu, and its rows lead, by Tab and Return, to
        the Diagnostic Centre and to an earlier conversation, each said by Orca."""
        self.ensure_running()
        # An earlier conversation for Recent Chats, closed again: the desktop holds no Kestrune window.
        d.key("ctrl+alt+space")
        chat = d.wait_for(lambda: next(iter(self.chat_windows()), None), 20, "a chat window from Ctrl+Alt+Space")
        self.send(chat, "An earlier talk, a short answer please")
        self.wait_answer_end(chat)
        self.close_window(chat)
        reader = orca_reader.OrcaReader(os.path.join(d.OUT, "orca-menu-keys")).start()
        problems = []
        try:
            d.key("ctrl+alt+space")
            chat = d.wait_for(lambda: next(iter(self.chat_windows()), None), 20, "a new chat window")
            menu = self.menu_by_f10(reader, "a chat window")
            said = self.keys_to_row(reader, menu, "Diagnostic Centre...")
            if "Diagnostic Centre" not in said:
                problems.append(f"Tab to the Diagnostic Centre row: its name is not said ({said!r})")
            pressed = time.monotonic()
            d.key("Return")
            centre = self.app().window(title="Diagnostic Centre", timeout=15)
            if reader.spoken_since(pressed, "Diagnostic Centre", timeout=15) is None:
                problems.append("the Diagnostic Centre opened by Return: its title is not said")
            d.screenshot("menu-keys-diagnostic-centre")

            # From the Diagnostic Centre, the menu again; Recent Chats opened by Return.
            menu = self.menu_by_f10(reader, "the Diagnostic Centre")
            self.keys_to_row(reader, menu, "Recent chats")
            d.key("Return")
            d.wait_for(lambda: d.fresh(self.focused(menu)).description == "expanded", 5, "Recent Chats to open")
            time.sleep(0.5)  # the list opens with a short ease
            said = self.keys_to_row(reader, menu, "earlier talk")
            if "earlier talk" not in said.lower():
                problems.append(f"Tab to the earlier conversation: its title is not said ({said!r})")
            d.screenshot("menu-keys-recent-chats")
            reader.quiet()
            pressed = time.monotonic()
            d.key("Return")
            # Its window is titled by the conversation.
            earlier = d.wait_for(
                lambda: next((w for w in self.chat_windows() if "earlier talk" in d.name(w).lower()), None),
                15, "the earlier conversation in a chat window")
            if reader.spoken_since(pressed, "earlier talk", timeout=15) is None:
                problems.append("the earlier conversation opened by Return: its title is not said")
            d.screenshot("menu-keys-earlier-chat")
            self.close_window(earlier)
            self.close_window(centre)
            for window in self.chat_windows():
                self.close_window(window)
        finally:
            reader.stop()
        self.assertEqual(problems, [], "by keys alone, the menu's windows are not said")

"""Step 6: the Diagnostic Centre takes what is typed, and the menu window's Recent Chats opens
beside the tray icon and, closed, hides its rows."""

import time

import desktop as d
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

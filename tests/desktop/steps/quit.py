"""Step 7: quitting. It asks, Return confirms, Escape cancels; quit mid-reply, nothing Kestrune
started is left running and the partial answer is kept; the next launch still greets the user."""

import os
import signal
import sqlite3
import time

import desktop as d
from steps.helpers import Helpers, Shared, step


class Quit(Helpers):
    """7. Quit: it asks, Return confirms, Escape cancels, and nothing of Kestrune's is left"""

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
        # A few pieces stream, and the reply waits there until Kestrune quits, however long the
        # quit takes to ask for.
        self.hold_stream("slowly", (0.05,))
        self.send(chat, "Now answer slowly")
        d.wait_for(lambda: self.requests_sent() > Shared.sent, 20, "the slow request")
        d.wait_for(lambda: self.stream_waits_at() == 0, 60, "a few pieces of the reply to stream")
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
        # The list has loaded its runs once the failed one shows (asserted below as well).
        look = lambda: [d.name(a) for a in d.find_all(activity, "image", showing=True)]
        d.wait_for(lambda: "Error" in look(), 15, "the Activity list's runs")
        statuses = self.settled(look, 10, "the Activity list to come to rest")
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

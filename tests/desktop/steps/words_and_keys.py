"""Every word a sighted user reads, read by a screen reader too, and the keys that reach it: the
onboarding's notes and step names, Tab out of its multi-line field and Return in its name field,
the tutorial read from its first control, the drop-downs saying their choice, the done band, the
diagnostic centre's heading and the quit question opening on Cancel."""

import os
import time

import desktop as d
from steps.helpers import Helpers, step


class WordsAndKeys(Helpers):
    """Words on screen in the accessibility tree, and the keys around them"""

    def read_words(self, window):
        """Every name and text a screen reader finds showing in `window`, as one list."""
        words = []
        for acc, _ in d.walk(d.fresh(window), showing_only=True):
            words.append(d.name(acc))
            words.append(d.text_of(acc))
        return words

    def assert_read(self, window, expected, where):
        def missing():
            words = self.read_words(window)
            gone = [e for e in expected if e not in words]
            return None if not gone else gone
        try:
            d.wait_for(lambda: missing() is None, 5, f"the words of {where} in the tree")
        except d.StepFailure:
            d.dump(window, os.path.join(d.OUT, f"words-{where.replace(' ', '-')}.txt"))
            self.fail(f"not in the accessibility tree of {where}: {missing()}")

    def onboarding_step(self, window, number):
        d.wait_for(lambda: d.find_all(window, name_is=f"Step {number} of 5", showing=True), 10,
                   f"onboarding step {number}")
        time.sleep(0.4)  # the page slides in

    @step
    def test_0_onboarding_read_and_keyed(self):
        """Before the first launch's walk through onboarding (step 1), which it leaves on the
        welcome step as it found it."""
        window = self.app().window(title="Welcome to Kestrune", timeout=60)
        self.onboarding_step(window, 1)
        self.assert_read(window, ["Welcome"], "the welcome step")
        start = d.find(window, "push button", name_is="Get started", timeout=10)
        d.wait_for(lambda: d.states(start).contains(d.pyatspi.STATE_FOCUSED), 5, "the keys on Get started")
        d.screenshot("words-get-started-focused")
        d.key("Return")
        self.onboarding_step(window, 2)
        self.assert_read(window, ["About You"], "the about-you step")

        # Tab, Shift+Tab and Ctrl+Tab leave the multi-line field; no tab is typed into it.
        context = d.find(window, name_is="Anything else I should know?", timeout=10)
        self.type_into(context, "vim")
        d.key("Tab")
        d.wait_for(lambda: not d.states(d.fresh(context)).contains(d.pyatspi.STATE_FOCUSED), 5,
                   "Tab to leave the multi-line field")
        d.key("shift+Tab")
        d.wait_for(lambda: d.states(d.fresh(context)).contains(d.pyatspi.STATE_FOCUSED), 5,
                   "Shift+Tab to come back to it")
        d.key("ctrl+Tab")
        d.wait_for(lambda: not d.states(d.fresh(context)).contains(d.pyatspi.STATE_FOCUSED), 5,
                   "Ctrl+Tab to leave it")
        self.assertEqual(d.text_of(context), "vim", "a key typed into the multi-line field")
        d.screenshot("words-tab-left-the-context-field")
        self.click(context)
        d.key("ctrl+a", "BackSpace")
        d.wait_for(lambda: d.text_of(context) == "", 5, "the multi-line field emptied")

        # Return in the filled name field goes on, as the main button does.
        self.type_into(d.find(window, name_is="Name", timeout=10), "Robin")
        d.key("Return")
        self.onboarding_step(window, 3)

        ollama = self.press(window, "Local (Ollama)")
        d.wait_for(lambda: d.states(ollama).contains(d.pyatspi.STATE_CHECKED), 5, "Ollama chosen")
        self.assert_read(window, [
            "API Key",
            "Ollama doesn't need an API key. Kestrune will use the Ollama server at http://localhost:11434; "
            "make sure it's running there.",
            "You can change the address in Settings \u203a Model"], "the provider step")
        d.screenshot("words-ollama-chosen")
        self.press(window, "Continue")
        self.onboarding_step(window, 4)
        self.press(window, "Continue")
        self.onboarding_step(window, 5)
        self.assert_read(window, ["Ready"], "the last step")

        # Back to the welcome step, where the first launch's walk begins.
        for number in (4, 3, 2, 1):
            self.press(window, "Back")
            self.onboarding_step(window, number)

    @step
    def test_0b_onboarding_rings(self):
        """The ring on every Tab stop of each onboarding step, on the first launch's window;
        back on the welcome step afterwards, where the first launch's walk begins."""
        window = self.app().window(title="Welcome to Kestrune", timeout=60)
        problems = self.onboarding_rings(window)
        for number in (4, 3, 2, 1):
            self.press(window, "Back")
            self.onboarding_step(window, number)
        self.assertEqual(problems, [], "Tab stops without a ring (pictures in ring-*.png)")

    @step
    def test_8e_tutorial_read_from_its_first_control(self):
        self.ensure_running()
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        try:
            self.press(settings, "General")
            self.press(settings, "Replay Tutorial")
            tutorial = self.app().window(title="Kestrune Tutorial", timeout=15)
            time.sleep(0.5)
            focused = d.wait_for(lambda: self.focused(tutorial), 5, "a control of the tutorial to have the keys")
            self.assertEqual((d.role(focused), d.name(focused)), ("push button", "Next"))
            self.assert_read(tutorial, [
                "Quick Tour",
                "Let's walk through the key features of Kestrune\nso you can hit the ground running.",
                "Open chat from anywhere", "Open the menu from any Kestrune window", "Tools run shell commands, read files, search the web",
                "Activity shows a full timeline of everything", "Memory persists context across conversations",
                "Use \u2190 \u2192 arrow keys to navigate"], "the tutorial")
            d.screenshot("words-tutorial")
            d.key("Escape")
            d.wait_for(lambda: not d.is_showing(d.fresh(tutorial)), 5, "Escape to close the tutorial")
        finally:
            self.close_window(settings)

    @step
    def test_8f_drop_downs_say_their_choice(self):
        self.ensure_running()
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        try:
            said = {}
            self.press(settings, "Model")
            provider = d.find(settings, "combo box", name_is="Active Provider", timeout=10)
            said["Active Provider"] = d.text_of(provider)
            d.screenshot("words-model-pane")
            self.press(settings, "Agent")
            for label in ("Interval", "From", "To"):
                said[label] = d.text_of(d.find(settings, "combo box", name_is=label, timeout=10))
            d.screenshot("words-agent-pane")
            self.assertEqual(said, {"Active Provider": "Local (Ollama)", "Interval": "Every 30 min",
                                    "From": "7am", "To": "11pm"}, "what the drop-downs say they hold")
        finally:
            self.press(settings, "General")
            self.close_window(settings)

    @step
    def test_8g_done_band_and_diagnostic_heading_read(self):
        self.ensure_running()
        d.key("ctrl+alt+space")
        chat = d.wait_for(lambda: self.chat_windows() and self.chat_windows()[-1], 15, "a chat window")
        try:
            self.send(chat, "A short one, please")
            self.assertEqual(self.wait_answer_end(chat), "done")
            d.find(chat, name_is="Done \u2014 reply to continue, or start a new chat", timeout=5)
            d.screenshot("words-done-band")
        finally:
            self.close_window(chat)
        self.menu_row("Diagnostic Centre...")
        centre = self.app().window(title_match="Diagnostic Centre", timeout=15)
        try:
            heading = d.find(centre, name_is="Diagnostic Chat", timeout=10)
            self.assertEqual(d.role(heading), "heading")
        finally:
            self.close_window(centre)

    @step
    def test_8h_quit_question_opens_on_cancel(self):
        self.ensure_running()
        self.menu_row("Quit Kestrune")
        dialog = self.quit_dialog()
        try:
            focused = d.wait_for(lambda: self.focused(dialog), 5, "a button of the quit question to have the keys")
            self.assertEqual((d.role(focused), d.name(focused)), ("push button", "Cancel"))
            d.screenshot("words-quit-on-cancel")
        finally:
            d.key("Escape")
            d.wait_for(lambda: not d.is_showing(d.fresh(dialog)), 5, "Escape to close the quit question")
        time.sleep(0.5)
        self.assertTrue(self.app().running(), "Escape quit the application")

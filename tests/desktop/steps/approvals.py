"""Step 4k–4l: approvals given on purpose, from the keyboard. A second file write asked for right
after the first is never approved by a key meant for the first; a refused write's row says it was
not saved; the reused revert confirmation opens on Cancel every time."""

import os
import sqlite3
import time

import desktop as d
from steps.helpers import Helpers, Shared, step


class Approvals(Helpers):
    """4k–4l. Approvals given on purpose"""

    def plan(self):
        path = os.path.join(os.environ["HOME"], "plan.txt")
        try:
            with open(path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def chat(self):
        """The walkthrough's chat window, or a new one from the hot key when run on its own."""
        window = getattr(Shared, "chat", None)
        if window is not None and d.alive(window) and d.is_showing(d.fresh(window)):
            return window
        before = len(self.chat_windows())
        d.key("ctrl+alt+space")
        Shared.chat = d.wait_for(lambda: len(self.chat_windows()) > before and self.chat_windows()[-1], 15,
                                 "a chat window after the hot key")
        time.sleep(0.5)
        return Shared.chat

    def allow_by_keyboard(self, window):
        """Waits for Allow to take presses (once the call has been shown a moment), as a person
        reading the card does, then Tabs to it and presses Space."""
        self.wait_allow_armed(window)
        self.tab_until(window, lambda acc: d.role(acc) == "push button" and d.name(acc) == "Allow", "Allow")
        d.key("space")

    def wait_allow_armed(self, window):
        d.wait_for(lambda: "Allow" in self.buttons(window)
                   and d.states(self.buttons(window)["Allow"]).contains(d.pyatspi.STATE_ENABLED), 10,
                   "Allow to take presses")

    def assert_says_its_description_once(self, card):
        """A reader says the card's name, its description and then what is inside it: the
        description among them once."""
        description = card.description
        self.assertTrue(description, "the card has no description")
        said = [d.name(card), description]
        for acc, _ in d.walk(d.fresh(card), showing_only=True):
            if acc != card:
                said += [d.name(acc), acc.description or ""]
        self.assertEqual(sum(text.count(description) for text in said), 1,
                         f"the card says {description!r} more than once: {said}")

    @step
    def test_4k_a_second_write_waits_unseen(self):
        self.ensure_running()
        window = self.chat()
        self.send(window, "Write the plan twice")
        self.assertEqual(self.wait_answer_end(window), "approval", "the first write should wait for approval")
        d.screenshot("approval-first-write")
        self.allow_by_keyboard(window)
        # The same key again a moment later, as a double press does: it lands on the next card.
        time.sleep(0.25)
        d.key("space")
        d.wait_for(lambda: self.plan() == "first draft\n", 10, "the first write")
        time.sleep(1.0)  # long enough for a wrongly taken approval to have written the file
        d.screenshot("approval-second-write-waits")
        self.assertEqual(self.plan(), "first draft\n", "the second write was approved without being seen")
        self.assertIn("Allow", self.buttons(window), "the second write's card is gone")
        focused = self.focused(window)
        self.assertIsNotNone(focused, "nothing has the keyboard focus on the second card")
        self.assertNotIn(d.name(focused), ("Allow", "Deny"),
                         "the second card arrived with the keyboard on one of its buttons")
        self.assertEqual(d.role(focused), "alert", "the keyboard is not on the second card")
        self.assertIn("plan.txt", d.name(focused), "the card with the keyboard does not name the second call")
        self.assert_says_its_description_once(focused)

        # Refused from the keyboard, Tab going on from the card to Deny: the row says the plan
        # was not saved.
        self.tab_until(window, lambda acc: d.role(acc) == "push button" and d.name(acc) == "Deny", "Deny", limit=3)
        d.key("space")
        self.assertEqual(self.wait_answer_end(window), "done")
        d.screenshot("approval-second-write-denied")
        self.assertEqual(self.plan(), "first draft\n")
        texts = self.row_texts(window)
        self.assertTrue(any("Saved plan.txt" in t for t in texts), f"no row says the first write was saved: {texts}")
        self.assertTrue(any("Not saved: plan.txt" in t for t in texts),
                        f"no row says the refused write was not saved: {texts}")
        self.assertFalse(any(t.startswith("Saved plan.txt") and "denied" in t for t in texts))

    @step
    def test_4l_revert_confirmation_opens_on_cancel(self):
        self.ensure_running()
        window = self.chat()
        # Two writes over an existing file, each with its backup.
        for words, text in (("Write the plan again", "third draft\n"), ("Write the plan once more", "fourth draft\n")):
            self.send(window, words)
            self.assertEqual(self.wait_answer_end(window), "approval")
            self.allow_by_keyboard(window)
            self.assertEqual(self.wait_answer_end(window), "done")
            self.assertEqual(self.plan(), text)

        self.menu_row("Activity...")
        activity = self.app().window(title_match="Activity", timeout=15)
        time.sleep(1)
        self.click_window(activity)
        try:
            def revert(run_index, what):
                runs = d.find_all(activity, "list item", showing=True)
                runs = [r for r in runs if ("plan again" in d.name(r).lower() or "plan once more" in d.name(r).lower())
                        and "plan.txt" not in d.name(r)]
                self.assertGreater(len(runs), run_index, f"no run for {what} in the Activity list")
                self.click(runs[run_index])
                # The step that recorded the write offers "Revert file" once expanded.
                def expand_write():
                    for candidate in d.find_all(d.fresh(activity), "list item", showing=True):
                        label = d.name(candidate)
                        if "plan.txt" not in label and "file_write" not in label:
                            continue
                        self.click(candidate)
                        time.sleep(0.4)
                        if "Revert file" in self.buttons(d.fresh(activity)):
                            return candidate
                    return None
                d.wait_for(expand_write, 10, f"the write step of {what}")
                self.press(activity, "Revert file")
                dialog = d.wait_for(lambda: next((b for n, b in self.buttons(d.fresh(activity)).items()
                                                  if n in ("Revert", "Revert Anyway")), None), 10,
                                    f"the revert confirmation of {what}")
                time.sleep(0.3)
                focused = d.wait_for(lambda: self.focused(activity), 5, "the confirmation's focus")
                return dialog, focused

            # The latest write: the dialog opens on Cancel; Tab to Revert and Return reverts it.
            _, focused = revert(0, "the fourth draft")
            d.screenshot("revert-first-confirmation")
            self.assertEqual(d.name(focused), "Cancel", "the revert confirmation opened on its destructive button")
            d.key("Tab")
            d.wait_for(lambda: (lambda now: now is not None and d.name(now) == "Revert")(self.focused(activity)), 5,
                       "Tab to Revert")
            d.key("Return")
            d.wait_for(lambda: self.plan() == "third draft\n", 10, "the revert of the fourth draft")

            # The earlier write: the file holds again what it left, so no "Anyway"; again on Cancel.
            dialog, focused = revert(1, "the third draft")
            d.screenshot("revert-second-confirmation")
            self.assertEqual(d.name(dialog), "Revert")
            self.assertEqual(d.name(focused), "Cancel",
                             "the reused revert confirmation opened on its destructive button")
            d.key("Return")
            # Return pressed Cancel. The application offers no revert of a step it reverted (nor
            # while reverting it), so the same confirmation opening again shows that the moment a
            # revert would have begun has passed without one.
            confirmations = ("Revert", "Revert Anyway")
            d.wait_for(lambda: not any(n in confirmations for n in self.buttons(d.fresh(activity))), 10,
                       "the confirmation closed by Return")
            self.press(activity, "Revert file")
            d.wait_for(lambda: any(n in confirmations for n in self.buttons(d.fresh(activity))), 10,
                       "the revert confirmation again, the step not reverted")
            self.assertEqual(self.plan(), "third draft\n", "Return on the second confirmation reverted the file")
            focused = d.wait_for(lambda: (lambda now: now is not None and d.name(now) == "Cancel")(self.focused(activity)),
                                 5, "the confirmation's focus on Cancel")
            d.key("Return")
            d.wait_for(lambda: not any(n in confirmations for n in self.buttons(d.fresh(activity))), 10,
                       "the confirmation closed by Cancel")
            self.assertEqual(self.plan(), "third draft\n", "Cancel reverted the file")
        finally:
            self.close_window(activity)

    def scheduled_tasks(self):
        database = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune", "kestrune.db")
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
            return [row[0] for row in db.execute("SELECT name FROM scheduled_tasks")]

    @step
    def test_4n_typing_never_answers_a_card(self):
        """While a call waits, a click in the message field and a sentence typed there answer
        nothing, nor does a sentence typed on Allow itself; Return on Allow answers it, once.
        The task it schedules is the one the Scheduled Tasks window shows later."""
        self.ensure_running()
        window = self.chat()
        before = self.scheduled_tasks()
        self.send(window, "Schedule a weekly tidy")
        self.assertEqual(self.wait_answer_end(window), "approval")
        card = d.wait_for(lambda: (lambda now: now is not None and d.role(now) == "alert" and now)(
            self.focused(window)), 5, "the card to take the keys")
        self.assertEqual(d.name(card), "Permission needed: Use scheduled task")
        # The card says its subtitle as its description, once: its texts are not read again.
        self.assertEqual(card.description, "This action requires your explicit approval.")
        d.screenshot("approval-card-has-the-keys")

        def is_allow(acc):
            return d.role(acc) == "push button" and d.name(acc) == "Allow"
        self.wait_allow_armed(window)
        self.tab_until(window, is_allow, "Allow")
        self.click(d.find(window, name_is="Message input", timeout=5))
        d.type_text("now tell me a joke")
        d.key("Return")
        self.tab_until(window, is_allow, "Allow")
        d.type_text("now tell me a joke")
        time.sleep(1.0)  # long enough for a wrongly taken answer to have run the tool
        d.screenshot("approval-typed-while-waiting")
        self.assertIn("Allow", self.buttons(window), "a sentence typed while the card waited answered it")
        self.assertEqual(self.scheduled_tasks(), before)
        self.assertEqual(d.text_of(d.find(window, name_is="Message input", timeout=5)), "",
                         "the message field took typing while the card waited")
        self.assertEqual(d.role(self.focused(window)), "alert", "the keys typed on Allow did not go to the card")

        self.tab_until(window, is_allow, "Allow")
        d.key("Return")
        self.assertEqual(self.wait_answer_end(window), "done")
        self.assertEqual(self.scheduled_tasks(), before + ["Weekly tidy"])

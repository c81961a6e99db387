"""Step 3: the chat window. The hot key opens one on the screen; its buttons' hover help, the model
menu, the folder and attach dialogs and Tab in it; then, in a chat window of its own, an image pasted
for a model that takes none, the message field while a reply streams, and the field's shortcuts."""

import base64
import json
import os
import sqlite3
import subprocess
import tempfile
import time

import desktop as d
from steps.helpers import CARET_REST, Helpers, Shared, step


class ChatWindow(Helpers):
    """3a-3l. The chat window: its buttons, menus, dialogs and keys."""

    # -----------------------------------------------------------------------------------------
    # 3. The hot key opens a chat window; a second new chat does not hide the first

    @step
    def test_3a_hot_key(self):
        before = len(self.chat_windows())
        d.move_pointer(800, 20)  # near the top: the window must still open with its title bar on screen
        d.key("ctrl+alt+space")
        first = d.wait_for(lambda: len(self.chat_windows()) > before and self.chat_windows()[-1], 15,
                           "a chat window after the hot key")
        time.sleep(0.5)
        Shared.chat = first
        Shared.observations["hot key frame"] = d.frame_of(first)
        time.sleep(CARET_REST)
        Shared.observations["idle empty %"] = self.app().idle_cpu_percent(10)
        Shared.observations["rss empty MB"] = self.app().rss_mb()
        print(f"  idle with an empty chat window: {Shared.observations['idle empty %']:.1f} % of a core, "
              f"{Shared.observations['rss empty MB']:.0f} MB resident")
        d.dump(self.app().accessible(), os.path.join(d.OUT, "explore-chat.txt"))
        d.screenshot("chat-window")

    @step
    def test_3b_hot_key_window_on_screen(self):
        sw, sh = d.screen_size()
        frame = Shared.observations["hot key frame"]
        self.assertTrue(d.inside(frame, (0, 0, sw, sh)),
                        f"the frame of the chat window opened by the hot key is not on {sw}x{sh}: {frame}")

    # The header's and the input bar's buttons, each with the rich card it carries (None: only
    # the plain hover help).
    HOVERED = (("New chat", "New Chat"), ("Pin window", "Pin Window"), ("View activity", "Activity"),
               ("Add folder", None), ("Attach file", None), ("Start voice input", "Voice Input"))

    @step
    def test_3c_hover_cards_inside_the_window(self):
        window = Shared.chat
        self.click_window(window)
        box = d.extents(d.fresh(window))
        rest = (box[0] + box[2] / 2, box[1] + box[3] / 3)  # over the empty transcript
        problems = []
        for control, card in self.HOVERED:
            button = d.find(window, name_is=control, timeout=10)
            d.move_pointer(*rest)
            d.wait_for(lambda: not self.tooltips(window), 5, "no tooltip before the next button")
            d.move_pointer(*d.centre(button))
            try:
                d.wait_for(lambda: self.tooltips(window) or None, 5, f"hover help of {control!r}")
            except d.StepFailure:
                problems.append(f"{control}: no hover help")
                continue
            time.sleep(0.8)  # by now the other kind of help would show too, were it going to
            shown = self.tooltips(window)
            names = [d.name(t) for t in shown]
            d.screenshot("hover-" + control.lower().replace(" ", "-"))
            if len(shown) != 1:
                problems.append(f"{control}: {len(shown)} tooltips at once {names}")
            if card and f"Tooltip: {card}" not in names:
                problems.append(f"{control}: its card {card!r} is not shown, only {names}")
            for tip in shown:
                if not d.inside(d.extents(tip), box, slack=2):
                    problems.append(f"{control}: {d.name(tip)!r} at {d.extents(tip)} is outside the window {box}")
        d.move_pointer(*rest)
        self.assertEqual(problems, [], "the hover help of the chat window's buttons")

    @step
    def test_3d_model_menu_closes_on_a_choice(self):
        window = Shared.chat
        box = d.extents(d.fresh(window))
        menu_button = d.find(window, name_match="^Model: ", timeout=10)
        self.click(menu_button)
        menu = d.wait_for(lambda: next((m for m in d.find_all(d.fresh(window), showing=True)
                                        if d.role(m) == "popup menu"), None), 10, "the model menu")
        # The chosen model (a local one after step 2) can be below the menu's end: scrolled to
        # with the wheel, as a person would.
        mx, my, mw, mh = d.extents(menu)
        d.move_pointer(mx + mw // 2, my + mh // 2)
        # A hand on the wheel moves a little between turns: the menu's hovered row (its current
        # one, which the list keeps in view) follows the pointer, not the rows moving under it.
        nudge = [0]

        def selected_row():
            row = next((r for r in d.find_all(d.fresh(window), showing=True)
                        if d.role(r) == "menu item" and d.name(r).startswith("Selected: ")), None)
            if row is not None and d.inside(d.extents(row), (mx, my, mw, mh), slack=2):
                return row
            nudge[0] ^= 1
            d.move_pointer(mx + mw // 2, my + mh // 2 + nudge[0])
            d.run("xdotool", "click", "--repeat", "3", "--delay", "30", "5")
            return None
        d.wait_for(selected_row, 20, "the model menu's selected row")
        # The wheel's scrolling runs on for a moment: clicked once the row stays put.
        last = [None]

        def settled_row():
            row = selected_row()
            box_now = row is not None and d.extents(row)
            still = box_now and box_now == last[0]
            last[0] = box_now
            time.sleep(0.3)
            return row if still else None
        choice = d.wait_for(settled_row, 10, "the model menu's selected row, settled")
        d.screenshot("model-menu")
        # Rows scrolled past the menu's edge are clipped by it: the menu itself must be inside.
        self.assertTrue(d.inside(d.extents(menu), box, slack=2),
                        f"the model menu {d.extents(menu)} is outside the chat window {box}")
        self.click(choice)
        d.wait_for(lambda: not any(d.role(r) == "menu item" for r in d.find_all(d.fresh(window), showing=True)), 5,
                   "the model menu to close after a choice")

    @step
    def test_3e_grant_folder_dialog_inside_the_window(self):
        window = Shared.chat
        self.click_window(window)
        box = d.extents(d.fresh(window))
        self.click(d.find(window, name_is="Add folder", timeout=10))
        grant = d.find(window, "push button", name_is="Grant Access", timeout=10)
        time.sleep(1.0)  # the pointer rests where it clicked, past the hover help's delay
        d.screenshot("grant-folder-dialog")
        problems = []
        for name in ("Grant Access", "Cancel"):
            button = d.find(window, "push button", name_is=name, timeout=5)
            if not d.inside(d.extents(button), box, slack=0):
                problems.append(f"{name!r} at {d.extents(button)} is outside the window {box}")
        problems += [f"{d.name(t)!r} covers the dialog" for t in self.tooltips(window)]
        self.click(d.find(window, "push button", name_is="Cancel", timeout=5))
        d.wait_for(lambda: not d.alive(grant) or not d.is_showing(grant), 5, "the dialog to close")
        self.assertEqual(problems, [], "the Grant Folder Access dialog at the chat window's size")

    @step
    def test_3f_attach_file_by_keyboard(self):
        window = Shared.chat
        path = os.path.join(os.environ["HOME"], "Documents", "walkthrough-notes.txt")
        with open(path, "w") as f:
            f.write("notes\n")
        self.click_window(window)
        self.press(window, "Attach file")
        d.wait_for(lambda: d.find_all(window, name_is="Attach Files", showing=True), 10, "the attach dialog")
        time.sleep(0.3)
        d.screenshot("attach-dialog")
        # The path typed into the dialog's location field (Ctrl+L), as a keyboard user chooses.
        d.key("ctrl+l", "ctrl+a")
        d.type_text(path)
        d.key("Return")
        chip = d.find(window, "push button", name_is="Remove walkthrough-notes.txt", timeout=10)
        self.assertFalse(d.find_all(window, name_is="Attach Files", showing=True), "the dialog stayed open")
        self.assertTrue(d.inside(d.extents(chip), d.extents(d.fresh(window)), slack=2), "the chip is outside the window")
        d.screenshot("attach-chip")
        # Removed by the keyboard (the conversation below starts without it), the chip leaves the
        # keys in the message field: the next key typed is not lost.
        self.tab_until(window, lambda acc: d.name(acc) == "Remove walkthrough-notes.txt", "the chip's remove button")
        d.key("space")
        d.wait_for(lambda: not d.find_all(window, name_is="Remove walkthrough-notes.txt", showing=True), 5,
                   "the chip to go")
        d.wait_for(lambda: (lambda now: now is not None and d.name(now) == "Message input")(self.focused(window)),
                   5, "the focus to go to the message field")
        field = d.find(window, name_is="Message input", timeout=5)
        d.type_text("z")
        d.wait_for(lambda: "z" in d.text_of(field), 5, "the next key in the message field")
        d.key("ctrl+a", "Delete")

    @step
    def test_3g_tab_leaves_the_message_field(self):
        window = Shared.chat
        self.click_window(window)
        field = d.find(window, name_is="Message input", timeout=10)
        self.click(field)

        def focus_named(wanted):
            return lambda: (lambda now: now is not None and d.name(now) == wanted and now)(self.focused(window))
        d.wait_for(focus_named("Message input"), 5, "the message field's focus")
        d.key("Tab")
        d.wait_for(focus_named("Add folder"), 5, "Tab to move on to the folder button")
        d.key("shift+Tab")
        d.wait_for(focus_named("Message input"), 5, "Shift+Tab to come back to the field")
        self.assertNotIn("\t", d.text_of(field), "Tab typed a tab character")


    # -----------------------------------------------------------------------------------------
    # 3h-3l. An image pasted for a model that takes none, the field while a reply streams, and
    # the shortcuts of the message field, in a chat window of their own

    def new_chat_window(self):
        before = self.chat_windows()
        self.menu_row("New Chat")
        window = d.wait_for(lambda: next((w for w in self.chat_windows() if w not in before), None), 15,
                            "a new chat window")
        time.sleep(0.5)
        return window

    def paste_image(self, window):
        """Puts a small PNG on the clipboard, as a screenshot tool does, and pastes it into the
        message field by Ctrl+V. Gives the PNG's bytes and its chip's remove button."""
        path = os.path.join(tempfile.mkdtemp(), "red.png")
        d.run("convert", "-size", "8x6", "xc:red", path)
        with open(path, "rb") as f:
            png = f.read()
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path],
                                 stdout=subprocess.DEVNULL)
        try:
            time.sleep(0.3)  # the clipboard is owned
            self.click(d.find(window, name_is="Message input", timeout=10))
            d.key("ctrl+v")
            chip = d.find(window, "push button", name_match=r"^Remove Pasted image .*\.png$", timeout=10)
        finally:
            owner.terminate()
            owner.wait(timeout=5)
        return png, chip

    def unsent_notice(self, window):
        """The line under the chips saying which images will not be sent."""
        return [t for t in d.find_all(d.fresh(window), showing=True)
                if d.role(t) == "label" and d.name(t).endswith("will not be sent.")]

    def last_user_text_stored(self):
        database = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune", "kestrune.db")
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
            row = db.execute("SELECT contentJson FROM messages WHERE role = 'user' "
                             "ORDER BY createdAt DESC LIMIT 1").fetchone()
        return row[0] if row else ""

    @step
    def test_3h_pasted_image_not_sent_to_ollama(self):
        window = self.new_chat_window()
        Shared.image_chat = window
        png, chip = self.paste_image(window)
        image = d.name(chip)[len("Remove "):]
        notice = d.wait_for(lambda: self.unsent_notice(window), 10, "the line saying the image will not be sent")
        self.assertEqual(d.name(notice[0]), f"Ollama (Local) takes no images: {image} will not be sent.")
        self.assertTrue(d.inside(d.extents(notice[0]), d.extents(d.fresh(window)), slack=2),
                        "the line about the image is outside the window")
        d.screenshot("pasted-image-ollama")
        self.send(window, "What is in this picture?")
        self.assertEqual(self.wait_answer_end(window), "done")
        with open(Shared.requests_log) as f:
            request = json.loads(f.readlines()[-1])
        self.assertEqual(request["path"], "/api/chat")
        sent = json.dumps(request["body"])
        self.assertNotIn(base64.b64encode(png).decode(), sent, "the Ollama request carries the image")
        self.assertIn("What is in this picture?", sent)
        rows = [t for t in self.row_texts(window) if "What is in this picture?" in t]
        self.assertTrue(rows, "the user's row is not in the transcript")
        self.assertIn(f"[Not sent, Ollama (Local) takes no images: {image}]", rows[0],
                      "the user's row reads as if the model saw the image")
        self.assertFalse(self.unsent_notice(window), "the line stayed after the message went")
        d.screenshot("pasted-image-ollama-sent")

    @step
    def test_3i_pasted_image_kept_where_images_are_taken(self):
        # The hosted formats that carry images cannot be pointed at the scripted server: the
        # message the request is made from is checked instead (the request itself is checked
        # against a loopback server in tst_CommandPaletteView).
        window = Shared.image_chat
        self.click_window(window)
        self.choose_model(window, "Claude Sonnet 4.6")
        try:
            png, chip = self.paste_image(window)
            image = d.name(chip)[len("Remove "):]
            # The chip's hover help says what becomes of the image (the notice when it will not
            # be sent, its name when it will): once it reads the name, the view has decided.
            rest = d.extents(d.fresh(window))
            cx, cy = d.centre(chip)
            d.move_pointer(cx - 20, cy)  # over the chip's name, beside its remove button
            d.wait_for(lambda: image in [d.name(t) for t in self.tooltips(window)], 10,
                       "the pasted image's chip to read its name")
            d.move_pointer(rest[0] + rest[2] / 2, rest[1] + rest[3] / 3)
            d.wait_for(lambda: not self.tooltips(window), 5, "the chip's hover help to go")
            self.assertFalse(self.unsent_notice(window), "an image Claude takes is said not to be sent")
            self.type_into(d.find(window, name_is="Message input", timeout=10), "Describe this one")
            d.key("Return")
            d.find(window, name_match="^No API key configured for anthropic", timeout=10)
            stored = json.loads(self.last_user_text_stored())
            images = [b for b in stored if isinstance(b, dict) and "image" in json.dumps(b).lower()
                      and base64.b64encode(png).decode() in json.dumps(b)]
            self.assertTrue(images, f"the stored message holds no image block: {str(stored)[:300]}")
            rows = [t for t in self.row_texts(window) if "Describe this one" in t]
            self.assertTrue(rows and f"[{image}]" in rows[0] and "Not sent" not in rows[0],
                            f"the user's row does not show the image as sent: {rows}")
            d.screenshot("pasted-image-claude")
        finally:
            self.choose_local_provider_again()
            self.click_window(window)
            if "Close error" in self.buttons(window):
                self.press(window, "Close error")

    def choose_model(self, window, title):
        """Chooses `title`, a row at the top of the model menu, with the pointer."""
        menu_items = lambda: [r for r in d.find_all(d.fresh(window), showing=True) if d.role(r) == "menu item"]
        self.click(d.find(window, name_match="^Model: ", timeout=10))
        menu = d.wait_for(lambda: next((m for m in d.find_all(d.fresh(window), showing=True)
                                        if d.role(m) == "popup menu"), None), 10, "the model menu")
        box = d.extents(menu)
        row = d.wait_for(lambda: next((r for r in menu_items() if d.name(r).endswith(title)
                                       and d.inside(d.extents(r), box, slack=2)), None), 10, f"the row {title!r}")
        self.click(row)
        d.wait_for(lambda: not menu_items(), 5, "the model menu to close")

    def choose_local_provider_again(self):
        """Ollama again, as the Model settings choose it: the active provider's box, opened,
        searched by the first letter of "Local (Ollama)" and confirmed."""
        self.menu_row("Settings...")
        settings = self.app().window(title_match="Kestrune Settings", timeout=15)
        try:
            self.press(settings, "Model")
            self.click(d.find(settings, "combo box", name_is="Active Provider", timeout=10))
            time.sleep(0.5)
            d.key("l", "Return")
            d.find(settings, name_is="Server URL", timeout=10)  # the Ollama section
        finally:
            self.close_window(settings)

    @step
    def test_3j_field_reads_disabled_while_a_reply_streams(self):
        window = Shared.image_chat
        self.click_window(window)
        field = d.find(window, name_is="Message input", timeout=10)
        enabled = d.states(field)
        self.assertTrue(enabled.contains(d.pyatspi.STATE_ENABLED) and enabled.contains(d.pyatspi.STATE_EDITABLE),
                        "the idle message field does not read enabled and editable")
        # The reply streams until Stop, however long the looks at the window take.
        self.hold_stream("slowly", (0.1,))
        self.send(window, "Now answer slowly")
        d.wait_for(lambda: "Stop agent" in self.buttons(window), 20, "the reply to stream")
        field = d.fresh(field)
        streaming = d.states(field)
        read = {name: streaming.contains(getattr(d.pyatspi, f"STATE_{name}"))
                for name in ("ENABLED", "SENSITIVE", "EDITABLE", "FOCUSED")}
        d.type_text("typedwhilestreaming")  # no blank: a blank would press a focused button
        d.screenshot("field-while-streaming")
        # Stop is clicked after the keys on the X server's one queue: once the reply has stopped,
        # the application has handled every key typed while it streamed.
        self.press(window, "Stop agent")
        d.wait_for(lambda: "Send message" in self.buttons(window), 10, "the reply to stop")
        typed = d.text_of(d.fresh(field))
        after = d.states(d.fresh(field))
        self.assertEqual(read, {"ENABLED": False, "SENSITIVE": False, "EDITABLE": False, "FOCUSED": False},
                         "while a reply streams the message field does not read disabled")
        self.assertEqual(typed, "", "what was typed while the reply streamed went into the field")
        self.assertTrue(after.contains(d.pyatspi.STATE_ENABLED) and after.contains(d.pyatspi.STATE_EDITABLE),
                        "after the reply the message field does not read enabled and editable again")

    @step
    def test_3k_shortcuts_from_the_message_field(self):
        window = Shared.image_chat

        def caret_in_field():
            self.click_window(window)
            self.click(d.find(window, name_is="Message input", timeout=10))
            d.wait_for(lambda: (lambda now: now is not None and d.name(now) == "Message input")(
                self.focused(window)), 5, "the message field's focus")
        caret_in_field()
        d.key("ctrl+comma")
        settings = self.app().window(title_match="Kestrune Settings", timeout=10)
        d.screenshot("ctrl-comma-settings")
        self.close_window(settings)

        caret_in_field()
        d.key("ctrl+q")
        dialog = self.quit_dialog()
        d.screenshot("ctrl-q-asks")
        d.key("Escape")
        d.wait_for(lambda: not d.is_showing(dialog), 5, "Escape to close the confirmation")
        self.assertTrue(self.app().running(), "Ctrl+Q quit without asking")

        caret_in_field()
        d.key("ctrl+w")
        d.wait_for(lambda: not d.is_showing(d.fresh(window)), 5, "Ctrl+W to close the chat window")
        self.assertEqual(d.text_of(d.find(Shared.chat, name_is="Message input", timeout=10)), "",
                         "a shortcut typed into another chat window's field")

    @step
    def test_3l_ctrl_w_closes_activitys_explanation_first(self):
        self.menu_row("Activity...")
        window = self.app().window(title_match="Activity", timeout=15)
        time.sleep(1)
        try:
            runs = [r for r in d.find_all(window, "list item", showing=True)]
            self.assertTrue(runs, "no run in the Activity list")
            self.click(runs[0])
            self.click(d.find(window, "push button", name_is="Why?", timeout=10))
            d.wait_for(lambda: next((t for t in d.find_all(d.fresh(self.app().accessible()), showing=True)
                                     if "walkthrough-explained" in d.name(t)), None), 30, "the explanation")
            d.key("ctrl+w")
            # The window's notification keeps the words it said last: only the card must go.
            d.wait_for(lambda: not [t for t in d.find_all(d.fresh(self.app().accessible()), showing=True)
                                    if "walkthrough-explained" in d.name(t) and d.role(t) != "notification"],
                       5, "Ctrl+W to close the explanation")
            self.assertTrue(d.is_showing(d.fresh(window)), "Ctrl+W closed Activity with its explanation")
            d.key("ctrl+w")
            d.wait_for(lambda: not d.is_showing(d.fresh(window)), 5, "the next Ctrl+W to close Activity")
        finally:
            if d.is_showing(d.fresh(window)):
                self.close_window(window)

    # -----------------------------------------------------------------------------------------
    # 3m. A table streams in at a provider's pace while the window keeps answering

    @step
    def test_3m_window_answers_while_a_table_streams(self):
        window = self.new_chat_window()
        try:
            field = d.find(window, name_is="Message input", timeout=10)
            # Near its end the table waits until the window has been asked enough times: on a
            # machine where each call waits long for the processor the stream would end first.
            self.hold_stream("table", (0.9,))
            self.send(window, "Show me a comparison table")
            d.wait_for(lambda: self.requests_sent() > Shared.sent, 20, "the question to reach the model server")
            d.wait_for(lambda: "Stop agent" in self.buttons(window), 20, "the table to stream")
            # The window answers an accessibility call while the table streams. A field's
            # extents are asked of the application each time (its states are cached on this
            # side), and its GUI thread serves the call. On a busy machine a call may wait its
            # turn for the processor, so the typical call is held to 100 ms and the slowest only
            # to a second: a window that laid the whole table out per row took several.
            times = []
            shot = False
            # The stream's end is asked of its Stop button alone: a walk of the whole window per
            # call, round a growing table, takes seconds on a loaded machine and left too few calls.
            stop = self.buttons(window)["Stop agent"]

            def streaming():
                d.fresh(stop)
                try:
                    return d.name(stop) == "Stop agent" and d.alive(stop) and d.is_showing(stop)
                except Exception:
                    return False

            started = time.monotonic()
            frames_before = d.frames_drawn()
            released = False
            while streaming() and time.monotonic() - started < 120:
                if not released and len(times) >= 5:
                    self.release_stream()
                    released = True
                begun = time.perf_counter()
                d.extents(field)
                times.append(time.perf_counter() - begun)
                if not shot and time.monotonic() - started > 3:
                    d.screenshot("table-mid-stream")
                    shot = True
                time.sleep(0.1)
            if not released:
                self.release_stream(every=True)
            streamed = time.monotonic() - started
            frames = d.frames_drawn() - frames_before
            print(f"  while the table streamed for {streamed:.1f} s: {frames} frames drawn, "
                  f"{frames / max(streamed, 0.1):.0f} a second")
            self.wait_answer_end(window)
            d.screenshot("table-finished")
            # Halfway, the model pauses for 2.5 s: once the last words before it are drawn, and
            # the cursor has settled, nothing changes and nothing is drawn.
            with open(os.path.join(d.OUT, "model-pauses.jsonl"), encoding="utf-8") as pauses:
                pause = json.loads(pauses.readlines()[-1])
            quiet = d.frames_drawn(pause["from"] + 1.2, pause["to"])
            print(f"  in the quiet {pause['to'] - pause['from'] - 1.2:.1f} s of the model's pause: {quiet} frames drawn")
            # A word double-clicked in a cell of the finished table is selected, and Ctrl+C
            # copies it, as in any text of the answer: "item" of the last row, in the first
            # column, at the foot of the table's row in the transcript.
            table = d.find(window, role_name="list item", name_match=r"^Table: Name, Kind", timeout=10)
            tx, ty, tw, th = d.extents(table)
            d.move_pointer(tx + 24, ty + th - 11)
            time.sleep(0.2)
            d.run("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
            time.sleep(0.2)
            d.key("ctrl+c")
            d.wait_for(lambda: d.run("xclip", "-o", "-selection", "clipboard", check=False).strip() == "item", 5,
                       "Ctrl+C to copy the word double-clicked in a table's cell")
            d.screenshot("table-cell-word-selected")
            times.sort()
            median = times[len(times) // 2] if times else 0.0
            slowest = times[-1] if times else 0.0
            print(f"  while a 6 kB table streamed: {len(times)} accessibility calls, the median "
                  f"{median * 1000:.0f} ms, the slowest {slowest * 1000:.0f} ms")
            self.assertGreaterEqual(len(times), 5, "the table streamed too briefly to be measured")
            self.assertLess(median, 0.1, f"the window took {median * 1000:.0f} ms to answer while a table streamed")
            self.assertLess(slowest, 1.0, f"the window was busy {slowest * 1000:.0f} ms while a table streamed")
            # The window draws a frame when the table has changed, not for its own sake: a cursor
            # that faded without end drew frame after frame, a processor core without a GPU.
            self.assertGreater(frames, 0, "no frame was counted while the table streamed: is the frame log on?")
            self.assertLessEqual(quiet, 1, f"the window drew {quiet} frames while the table's stream paused")
            self.send(window, "And the unrolled code")
            self.wait_answer_end(window)
            d.screenshot("code-block-finished")
        finally:
            self.close_window(window)


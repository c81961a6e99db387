"""Step 4: a long conversation in the first chat window. Its end stays in view, every row is drawn
while it scrolls, it reopens from Recent Chats, a cut stream is shown once, and its answers read,
copy and take the keyboard as they are shown."""

import json
import os
import sqlite3
import time

import desktop as d
from steps.helpers import Helpers, Shared, step


class LongConversation(Helpers):
    """4. A long conversation"""

    def transcript(self, window):
        """The visible area of the conversation (the list itself reports no geometry)."""
        return d.find(window, name_is="Transcript", timeout=10)

    def end_in_view(self, window):
        """Whether the transcript's last row ends inside the list's visible area."""
        lst = self.transcript(window)
        rows = self.rows(window)
        if not rows:
            return False
        lx, ly, lw, lh = d.extents(lst)
        x, y, w, h = d.extents(rows[-1])
        return y + h <= ly + lh + 2 and y + h > ly

    def blank_gaps(self, window):
        """Blank stretches of the visible transcript where rows should be drawn."""
        return d.wait_for(lambda: [self._blank_gaps(window)], 10, "the transcript's rows")[0]

    def _blank_gaps(self, window):
        lx, ly, lw, lh = d.extents(self.transcript(window))
        shown = [(y, h) for _, y, _, h in (d.extents(r) for r in self.rows(window))]
        visible = [(y, h) for y, h in shown if y + h > ly and y < ly + lh]
        if not visible:
            return ["no row drawn in the visible area"]
        gaps = [f"{y2 - (y1 + h1)} px blank at y={y1 + h1}" for (y1, h1), (y2, _) in zip(visible, visible[1:])
                if y2 - (y1 + h1) > 40]
        # A conversation longer than the view fills it: no blank above the first row in view
        # or below the last.
        if any(y < ly or y + h > ly + lh for y, h in shown):
            top = visible[0][0] - ly
            bottom = ly + lh - sum(visible[-1])
            if top > 40:
                gaps.append(f"{top} px blank above the first row in view, at y={ly}")
            if bottom > 40:
                gaps.append(f"{bottom} px blank below the last row in view, at y={sum(visible[-1])}")
        return gaps

    def observe_end(self, label):
        time.sleep(1.0)  # the list settles
        window = Shared.chat
        in_view = d.wait_for(lambda: [self.end_in_view(window)], 10, "the transcript's end")[0]
        gaps = self.blank_gaps(window)
        Shared.observations.setdefault("end in view", []).append((label, in_view, gaps))
        d.screenshot(f"answer-{label}")

    @step
    def test_4a_long_conversation(self):
        window = Shared.chat
        self.send(window, "Give me a short answer")
        self.assertEqual(self.wait_answer_end(window), "done")
        self.observe_end("short")

        self.send(window, "Write 60 sections about tea")
        self.assertEqual(self.wait_answer_end(window), "done")
        self.observe_end("sections")

        self.send(window, "Run the shell check for me")
        self.assertEqual(self.wait_answer_end(window), "approval", "a shell command should wait for approval")
        d.screenshot("approval-card")
        self.press(window, "Allow Once", "Allow")
        self.assertEqual(self.wait_answer_end(window), "done")
        self.observe_end("shell")
        Shared.observations["shell ran"] = any("walkthrough-shell-ran" in line for line in open(Shared.requests_log))

        self.send(window, "Now read the release file")
        state = self.wait_answer_end(window)
        if state == "approval":
            self.press(window, "Allow Once", "Allow")
            state = self.wait_answer_end(window)
        self.assertEqual(state, "done")
        self.observe_end("file-read")
        # The row names the file the tool read (from its file_path), not a piece of the input.
        d.find(window, name_is="Opened os-release", timeout=10)

        for n in range(1, 4):
            self.send(window, f"Tell me more, part {n}")
            self.assertEqual(self.wait_answer_end(window), "done")
            self.observe_end(f"more-{n}")
        self.assertTrue(Shared.observations["shell ran"], "the allowed shell command's output never reached the model")
        self.assertGreaterEqual(len(self.rows(window)), 1)

    @step
    def test_4b_end_stays_in_view(self):
        misses = [label for label, in_view, _ in Shared.observations["end in view"] if not in_view]
        self.assertEqual(misses, [], "after these answers the transcript's end was not in view")
        gaps = [(label, gaps) for label, _, gaps in Shared.observations["end in view"] if gaps]
        self.assertEqual(gaps, [], "after these answers rows were missing from the transcript")

    @step
    def test_4c_every_row_drawn_when_scrolled(self):
        window = Shared.chat
        lst = self.transcript(window)
        lx, ly, lw, lh = d.extents(lst)
        gaps = [f"where the last answer left it: {g}" for g in self.blank_gaps(window)]
        d.move_pointer(lx + lw / 2, ly + lh / 2)
        d.run("xdotool", "click", "--repeat", "600", "--delay", "2", "4", timeout=60)  # wheel up to the top
        time.sleep(0.5)
        last_top = None
        for _ in range(300):
            found = self.blank_gaps(window)
            if found:
                # Measured while the list may still be moving from the last turn of the wheel:
                # what counts is a gap that stays once it has come to rest.
                time.sleep(0.5)
                found = self.blank_gaps(window)
                if found:
                    d.screenshot("blank-gap")
            gaps += found
            rows = self.rows(window)
            top = d.extents(rows[0])[1] if rows else None
            if top == last_top:
                break  # the wheel moves the list no further: the end
            last_top = top
            d.run("xdotool", "click", "--repeat", "5", "--delay", "5", "5")
            time.sleep(0.1)
        self.assertEqual(gaps, [], "rows were missing while scrolling through the conversation")
        self.assertTrue(self.end_in_view(window), "scrolled to the bottom, the last row is not in view")

    @step
    def test_4d_reopen_from_recent_chats(self):
        before = self.chat_windows()
        _, menu = self.open_menu()
        toggle = d.find(menu, "push button", name_is="Recent chats", timeout=10)
        if toggle.description != "expanded":
            self.click(toggle)
        row = d.find(menu, name_match="short answer", timeout=10)
        title = d.name(row)
        self.click(row)
        reopened = d.wait_for(lambda: next((w for w in self.chat_windows() if d.name(w) == title), None), 10,
                              f"the window of {title!r}")
        time.sleep(1.5)
        self.assertEqual(len(self.chat_windows()), len(before), "reopening the conversation opened a second window")
        self.assertTrue(self.end_in_view(reopened), f"the reopened conversation {title!r} is not at its end")

    @step
    def test_4e_cut_stream_answer_once(self):
        window = Shared.chat
        partial = "cut off because the server"
        self.send(window, "Give me an answer that gets cut off")
        # Two retries, then the run gives up: one request each.
        d.wait_for(lambda: self.requests_sent() >= Shared.sent + 3, 60, "the retried requests")
        self.assertEqual(self.wait_answer_end(window), "done")
        time.sleep(1.0)  # the list settles
        d.screenshot("cut-stream")
        texts = self.row_texts(window)
        holding = [t for t in texts if partial in t]
        self.assertEqual(len(holding), 1, f"the partial answer is not shown once: {holding}")
        self.assertNotIn("serverThis", " ".join(texts), "the attempts read as one run-together answer")
        # Between the question and the answer: the two retry notes, one row each.
        at = texts.index(holding[0])
        self.assertGreaterEqual(at, 3, "the question is not above the retry notes")
        self.assertIn("gets cut off", texts[at - 3], "not two rows (the retry notes) between question and answer")
        for note in texts[at - 2:at]:
            self.assertIn("retrying in", note, "a retry note's row is not read as the note it shows")
        database = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune", "kestrune.db")
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
            stored = [row[0] for row in db.execute("SELECT contentJson FROM messages WHERE role = 'assistant'")]
        self.assertEqual(sum(a.count(partial) for a in stored), 1, "the stored conversation holds the partial answer "
                         f"other than once: {[a for a in stored if partial in a]}")

    @step
    def test_4f_profile_reaches_the_first_request(self):
        with open(Shared.requests_log) as f:
            first = json.loads(f.readline())
        self.assertIn("Robin", json.dumps(first["body"]),
                      "the name typed in the onboarding is not in the first request to the model")

    @step
    def test_4g_answer_rows_read_as_shown(self):
        window = Shared.chat
        self.click_window(window)
        self.send(window, "Tell me more, part 4")
        self.assertEqual(self.wait_answer_end(window), "done")
        time.sleep(1.0)  # the list settles at its end
        rows = self.rows(window)
        names = [d.name(r) for r in rows]
        # The last answers in view end in a block written with code, emphasis and a link.
        shown = "A plain reply with code, emphasis and a link."
        self.assertIn(shown, names, "the answers in view are not the ones with Markdown this step reads")
        marked = [n for n in names if any(m in n for m in ("# ", "**", "`", "*emphasis*", "]("))]
        self.assertEqual(marked, [], "answer rows are named with their Markdown, not the text a person reads")
        # Each block is named once: the row, not again by the text inside it.
        row = rows[names.index(shown)]
        inner = [d.name(acc) for acc, _ in d.walk(d.fresh(row)) if acc is not row and d.name(acc) == shown]
        self.assertEqual(inner, [], "the block is named a second time inside its row")
        # Its link is met as a link, by its label.
        links = [acc for acc, _ in d.walk(row) if d.role(acc) == "link"]
        self.assertEqual([d.name(a) for a in links], ["link"], "the answer's link is not exposed as a link")
        # The tree lists the rows in the order they are read.
        tops = [d.extents(r)[1] for r in rows]
        self.assertEqual(tops, sorted(tops), f"the rows are not listed top to bottom: {list(zip(names, tops))}")

    @step
    def test_4h_tab_reaches_an_answers_copy_button(self):
        window = Shared.chat
        self.click(d.find(window, name_is="Message input", timeout=10))
        d.key("Tab")
        time.sleep(0.2)
        after_field = self.focused(window)
        self.assertTrue(after_field is not None and d.name(after_field) != "Message input",
                        "Tab does not leave the message field")
        # Tab stops at an answer; End goes to its last part, the copy button after its end.
        self.tab_until(window, lambda acc: acc is not None and d.role(acc) == "list item"
                       and self.row_of(acc) is not None, "an answer", limit=40)
        d.key("End")
        is_copy = lambda: (lambda now: now is not None and d.role(now) == "push button"
                           and d.name(now) == "Copy message" and now)(self.focused(window))
        copy = d.wait_for(is_copy, 5, "End to reach the answer's copy button")
        # The bridge may report no geometry for a control of a row the list has just moved: the
        # row the button belongs to is measured, scrolled into view with it.
        row = self.row_of(copy)
        self.assertIsNotNone(row, "the focused copy button is in no row of the transcript")
        box = d.extents(row)
        self.assertTrue(d.inside(box, d.extents(self.transcript(window)), slack=2),
                        f"the row of the focused copy button {box} is not in the transcript's visible area")
        d.screenshot("copy-button-by-keyboard")

    def row_of(self, acc):
        """The transcript row `acc` is in (itself, when it is one), or None."""
        while acc is not None and d.role(acc) != "list item":
            acc = acc.parent
        if acc is None or acc.parent is None or d.name(acc.parent) != "Conversation":
            return None
        return acc

    def sections_in_view(self, window):
        """Brings the 60-section answer's heading "Section 30" into the middle of the view with
        the wheel; the rows then in view."""
        lx, ly, lw, lh = d.extents(self.transcript(window))
        d.move_pointer(lx + lw / 2, ly + lh / 2)
        for _ in range(200):
            rows = self.rows(window)
            sections = {}
            for row in rows:
                match = d.re.match(r"^(?:Kestrune: )?Section (\d+)$|^Sentence \d+ of section (\d+) ", d.name(row))
                if match:
                    sections[row] = int(match.group(1) or match.group(2))
            heading = next((r for r, n in sections.items() if n == 30 and "Section" in d.name(r)), None)
            if heading is not None:
                y = d.extents(heading)[1]
                if ly + lh * 0.3 <= y <= ly + lh * 0.6:
                    return rows
                notches, button = 1, ("4" if y < ly + lh * 0.3 else "5")
            else:
                below = sections and max(sections.values()) < 30
                notches, button = 4, ("5" if below else "4")
            d.run("xdotool", "click", "--repeat", str(notches), "--delay", "40", button)
            time.sleep(0.3)
        self.fail("the 60-section answer's heading \"Section 30\" never came into the middle of the view")

    def blocks_around_section_30(self, window):
        """Section 29's paragraph, the heading "Section 30" and section 30's paragraph, in view."""
        self.click_window(window)
        time.sleep(0.5)
        rows = self.sections_in_view(window)
        heading = [d.name(r) for r in rows].index("Section 30")
        above, below = rows[heading - 1], rows[heading + 1]
        self.assertTrue(d.name(above).startswith("Sentence 1 of section 29"), d.name(above))
        self.assertTrue(d.name(below).startswith("Sentence 1 of section 30"), d.name(below))
        return above, rows[heading], below

    def assert_three_blocks(self, text, above, below, what):
        """The end of section 29's paragraph, the heading, the start of section 30's paragraph."""
        lines = text.split("\n")
        self.assertEqual(len(lines), 3, f"{what} is not the three blocks crossed: {text!r}")
        self.assertTrue(lines[0] and d.name(above).endswith(lines[0]), f"section 29's text is not first: {text!r}")
        self.assertEqual(lines[1], "Section 30", f"the heading is not second: {text!r}")
        self.assertTrue(lines[2].startswith("Sentence 1") and d.name(below).startswith(lines[2]),
                        f"section 30's text is not last: {text!r}")

    @step
    def test_4i_drag_across_blocks_copies_them(self):
        window = Shared.chat
        above, heading, below = self.blocks_around_section_30(window)
        # From the last line of section 29's paragraph, across the heading, into the first line
        # of section 30's.
        ax, ay, aw, ah = d.extents(above)
        bx, by, bw, bh = d.extents(below)
        d.move_pointer(ax + 11, ay + ah - 6)
        d.run("xdotool", "mousedown", "1")
        d.move_pointer(ax + aw / 2, d.extents(heading)[1] + 4)
        d.move_pointer(bx + 160, by + 6)
        d.run("xdotool", "mouseup", "1")
        time.sleep(0.2)
        d.screenshot("drag-across-blocks")
        d.key("ctrl+c")
        # Pasted into the message field, as a person would check it.
        field = d.find(window, name_is="Message input", timeout=10)
        self.click(field)
        d.key("ctrl+a", "ctrl+v")
        pasted = d.wait_for(lambda: d.text_of(field).strip(), 5, "the copied text in the message field")
        d.key("ctrl+a", "Delete")
        Shared.dragged = pasted.replace("\u2029", "\n")
        # The field hands its paragraphs to the bus separated by U+2029.
        self.assert_three_blocks(Shared.dragged, above, below, "the pasted text")

    @step
    def test_4m_shift_click_across_blocks_and_the_primary_selection(self):
        """A click in one block and a Shift+click in another select from the click to the Shift+click,
        as in any reader; the X primary selection then holds what Ctrl+C copies."""
        window = Shared.chat
        above, _, below = self.blocks_around_section_30(window)
        ax, ay, aw, ah = d.extents(above)
        bx, by, bw, bh = d.extents(below)
        # The last line of section 29's paragraph, then, across the heading, the first of section
        # 30's, ending short of where the drag before ended.
        d.click_at(ax + 11, ay + ah - 6)
        d.move_pointer(bx + 90, by + 6)
        time.sleep(0.05)
        d.run("xdotool", "keydown", "shift")
        try:
            d.run("xdotool", "click", "1")
        finally:
            d.run("xdotool", "keyup", "shift")
        time.sleep(0.3)
        d.screenshot("shift-click-across-blocks")
        primary = d.wait_for(lambda: d.run("xclip", "-o", "-selection", "primary", check=False).strip(), 5,
                             "the primary selection")
        self.assert_three_blocks(primary, above, below, "the primary selection")
        self.assertNotEqual(primary, getattr(Shared, "dragged", None), "the primary selection is still the drag's")
        d.key("ctrl+c")
        copied = d.wait_for(lambda: (lambda text: text == primary and text)(
            d.run("xclip", "-o", "-selection", "clipboard", check=False)), 5, "Ctrl+C to copy what is selected")
        self.assertEqual(copied, primary)
        d.click_at(ax + 11, ay + 6)  # a plain click ends the selection

    @step
    def test_4j_tab_passes_a_long_answer(self):
        window = Shared.chat
        self.sections_in_view(window)
        self.click(d.find(window, name_is="Message input", timeout=10))
        in_sections = lambda acc: (acc is not None and self.row_of(acc) is not None
                                   and (d.name(self.row_of(acc)).startswith(("Section ", "Sentence "))
                                        or d.name(self.row_of(acc)).startswith("Kestrune: Section ")))
        presses = 0
        while presses < 20 and not in_sections(self.focused(window)):
            d.key("Tab")
            presses += 1
            time.sleep(0.15)
        self.assertTrue(in_sections(self.focused(window)),
                        f"{presses} presses of Tab from the message field never reached the 60-section answer")
        d.screenshot("tab-in-long-answer")
        before = self.focused(window)
        where = lambda acc: acc is not None and (d.role(acc), d.name(acc), d.extents(acc))
        before_at = where(before)
        d.key("Tab")
        # The focus has moved once it is on another control: only then can it be said where.
        now = d.wait_for(lambda: (lambda acc: acc is not None and where(acc) != before_at and acc)(
            self.focused(window)), 5, "one more Tab to move the focus")
        self.assertFalse(in_sections(now), f"one more Tab stayed in the 60-section answer: {d.name(now)!r}")
        print(f"  Tab from the message field: {presses} presses into the 60-section answer, one out of it")

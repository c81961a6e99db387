"""Step 3n: a table in the transcript on the real desktop. Scrolled up while a table streams in,
the rows in view hold where they are; with the finished table's block focused, Page Up and Page
Down move the view a page and the keys stay on the block. The figures are printed and kept in
tables.txt."""

import os
import time

import desktop as d
from steps.helpers import Helpers, step

# The longest the rows in view are watched while the table grows below them.
WATCH = 120.0
TABLE_ROW = r"^(Kestrune: )?Table: Name, Kind"


class Tables(Helpers):
    """3n. A table held while it grows, paged by the keys"""

    def table_row(self, window):
        return next((r for r in self.rows(window) if d.re.match(TABLE_ROW, d.name(r))), None)

    def streaming(self, window):
        return "Stop agent" in self.buttons(window)

    def note(self, line):
        print(f"  {line}")
        with open(os.path.join(d.OUT, "tables.txt"), "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def watch_rows(self, window, lst):
        """The tops of the rows in view, sampled while the table streams: per row (by name, a
        streaming row's name changing as it grows), how far its top moved, and how much the
        table grew meanwhile. The stream waits at its first stop for the first look, and is
        watched on until it waits at its second: it grows between the first look and the last
        however long a look takes."""
        lx, ly, lw, lh = d.extents(lst)
        tops, grown = {}, []
        started = time.monotonic()
        looks = 0
        last = False
        while time.monotonic() - started < WATCH and self.streaming(window):
            if looks == 1:
                self.release_stream()
            elif looks > 1 and not last:
                last = self.stream_waits_at() == 1  # one more look once it waits
            elif last:
                break
            looks += 1
            for row in self.rows(window):
                try:
                    x, y, w, h = d.extents(row)
                except Exception:
                    continue
                if y + h <= ly or y >= ly + lh:
                    continue
                if d.re.match(TABLE_ROW, d.name(row)):
                    grown.append(h)
                    key = "the table"
                else:
                    key = d.name(row)[:40]
                tops.setdefault(key, []).append(y)
            time.sleep(0.1)
        watched = time.monotonic() - started
        drift = {k: max(v) - min(v) for k, v in tops.items() if len(v) > 1}
        return drift, (max(grown) - min(grown)) if grown else 0, watched

    @step
    def test_3n_a_table_held_while_it_grows_and_paged_by_keys(self):
        window = self.new_chat_window()
        try:
            lst = self.transcript(window)
            # Not "short answer": a later step reopens that conversation from Recent Chats by those words.
            self.send(window, "A short one before the table, please")
            self.assertEqual(self.wait_answer_end(window), "done")
            # The table stops streaming a third of the way in until the rows are watched, and
            # again two thirds in until they have been.
            self.hold_stream("table", (0.35, 0.7))
            self.send(window, "Show me a comparison table")
            d.wait_for(lambda: self.table_row(window), 20, "the table to start streaming")
            d.wait_for(lambda: self.stream_waits_at() == 0, 60, "the table's stream to wait for the step")
            # Up, off the end, while the table streams: the question and the table's top in view.
            lx, ly, lw, lh = d.extents(lst)
            px, py = lx + lw / 2, ly + lh / 2
            d.move_pointer(px, py)
            tx, ty, tw, th = d.extents(self.table_row(window))
            over = "over the table" if ty <= py < ty + th else "beside the table"
            # Off the end, the view no longer follows the answer and offers the way back. A person
            # turns the wheel again when the view stays; how many turns it took is noted.
            turns = 0
            while turns < 3 and "Latest" not in self.buttons(window):
                d.screenshot(f"table-before-wheel-turn-{turns + 1}")
                d.run("xdotool", "click", "--repeat", "2", "--delay", "40", "4")
                turns += 1
                try:
                    d.wait_for(lambda: "Latest" in self.buttons(window), 2, "the view to leave the end")
                except d.StepFailure:
                    pass
            self.note(f"turns of two notches of the wheel {over} to leave the end while the table streamed: {turns}")
            self.assertIn("Latest", self.buttons(window), f"three turns of the wheel {over} left the view at the end")
            time.sleep(0.5)  # the wheel's scroll comes to rest
            d.screenshot("table-watched-from")
            drift, grown, watched = self.watch_rows(window, lst)
            d.screenshot("table-watched-to")
            self.note(f"scrolled up while the table streamed, over {watched:.1f} s: the table grew {grown} px, "
                      f"rows in view moved {drift}")
            self.assertGreater(grown, 0, "the table did not grow while the rows in view were watched")
            self.assertTrue(drift, "no row stayed in view to be watched")
            moved = {k: v for k, v in drift.items() if v > 0}
            self.assertEqual(moved, {}, f"rows in view moved while the table grew below them (px, over {watched:.1f} s)")
            self.release_stream()
            self.assertEqual(self.wait_answer_end(window), "done")

            # The finished table's block by the keys, then the page keys.
            self.click(d.find(window, name_is="Message input", timeout=10))
            # Tab comes into the transcript at a block in view: the table's, or the answer's first
            # block above it, from which Down goes on to the table's.
            reached = self.tab_until(window, lambda acc: d.re.match(TABLE_ROW, d.name(acc)) is not None
                                     or d.name(acc).endswith("Here is the comparison:"), "the answer", limit=40)
            if not d.re.match(TABLE_ROW, d.name(reached)):
                d.key("Down")
            table = d.wait_for(lambda: (lambda acc: acc is not None and d.re.match(TABLE_ROW, d.name(acc)) and acc)(
                self.focused(window)), 5, "Down to reach the table's block")
            time.sleep(0.5)  # the view brings the focused block in
            lx, ly, lw, lh = d.extents(lst)
            tx, ty, tw, th = d.extents(d.fresh(table))
            # First the way with a page of room, then back.
            keys = ("Next", "Prior") if ty + th - (ly + lh) >= lh else ("Prior", "Next")
            for key in keys:
                before = d.extents(d.fresh(table))[1]
                d.key(key)
                try:
                    d.wait_for(lambda: abs(d.extents(d.fresh(table))[1] - before) >= 0.8 * lh, 5,
                               f"{key} to move the view a page")
                finally:
                    after = d.extents(d.fresh(table))[1]
                    self.note(f"{key} with the table's block focused: the table moved {after - before} px "
                              f"(a page is {lh} px)")
                focused = self.focused(window)
                self.assertTrue(focused is not None and d.re.match(TABLE_ROW, d.name(focused)),
                                f"{key} took the keys from the table's block to {focused and d.name(focused)!r}")
                d.screenshot(f"table-paged-{key.lower()}")
        finally:
            self.release_stream(every=True)  # a step that failed holds nothing up
            self.close_window(window)

    @step
    def test_3o_end_keeps_a_streaming_tables_end_in_view(self):
        """End on an answer while its table streams: the table's end is in view, and stays in
        view as the table grows."""
        window = self.new_chat_window()
        try:
            lst = self.transcript(window)
            self.hold_stream("table", (0.35, 0.7))
            self.send(window, "Show me a comparison table")
            d.wait_for(lambda: self.table_row(window), 20, "the table to start streaming")
            d.wait_for(lambda: self.stream_waits_at() == 0, 60, "the table's stream to wait for the step")
            self.click(d.find(window, name_is="Message input", timeout=10))
            self.tab_until(window, lambda acc: d.re.match(TABLE_ROW, d.name(acc)) is not None
                           or d.name(acc).endswith("Here is the comparison:"), "the answer", limit=40, key="shift+Tab")
            # From the answer's first block, off the end, to its last.
            d.key("Home")
            time.sleep(0.5)
            d.key("End")
            d.wait_for(lambda: (lambda acc: acc is not None and d.re.match(TABLE_ROW, d.name(acc)))(
                self.focused(window)), 5, "End to reach the table's block")

            def below():
                lx, ly, lw, lh = d.extents(lst)
                tx, ty, tw, th = d.extents(self.table_row(window))
                return (ty + th) - (ly + lh)
            d.wait_for(lambda: below() <= 1, 5, "End to bring the table's end into view")
            self.release_stream()
            d.wait_for(lambda: self.stream_waits_at() == 1, 60, "the table to grow to its second stop")
            time.sleep(0.5)
            d.screenshot("table-end-kept-in-view")
            self.assertLessEqual(below(), 1, "the table grew out of view below after End (px below the view)")
        finally:
            self.release_stream(every=True)  # a step that failed holds nothing up
            self.close_window(window)

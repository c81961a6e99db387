"""Steps 3n-3p: a table in the transcript on the real desktop. Scrolled up while a table streams
in, the rows in view hold where they are; with the finished table's block focused, Page Up and
Page Down move the view a page and the keys stay on the block; End keeps a streaming table's end
in view; a screen reader that keeps its copy of the tree finds a long table's cells and words
wherever it is scrolled. The figures are printed and kept in tables.txt."""

import os
import subprocess
import time

import desktop as d
from steps.helpers import Helpers, asked, step

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The longest the rows in view are watched while the table grows below them.
WATCH = 120.0
TABLE_ROW = r"^(Kestrune: )?Table: Name, Kind"
GAMES_ROW = r"^(Kestrune: )?Table: Game, Studio"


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

    # -----------------------------------------------------------------------------------------
    # a long table's cells and words in a reader's copy of the tree

    def kept_tree(self):
        """A listener that keeps its copy of the application's tree as a screen reader does."""
        log = os.path.join(d.OUT, "kept-tree.jsonl")
        open(log, "w").close()
        keeper = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "kept_tree.py"), str(self.app().pid), log])
        d.wait_for(lambda: open(log).read(), 10, "the tree keeper to listen")
        return keeper, log

    @staticmethod
    def kept_walk(keeper, log, title):
        """The kept copy of the window called `title`, walked from its root."""
        windows = asked(keeper, log, "the tree keeper's walk", 30)["windows"]
        return next((w for w in windows if w[0][2] == title), [])

    def fresh_walk(self, window):
        found = []
        for acc, depth in d.walk(d.fresh(window), showing_only=True):
            try:
                found.append([depth, d.role(acc), d.name(acc), d.text_of(acc), list(d.extents(acc))])
            except Exception:
                continue
        return found

    def shown_table_problems(self, window, keeper, log, when):
        """What a reader's copy of the window's tree lacks: the table that shows in the
        transcript holds, under it, each cell of its rows in view, named with its text; and each
        word in view in the transcript (as the application tells it now) is in some element."""
        lx, ly, lw, lh = d.extents(self.transcript(window))
        in_view = lambda box: box[1] + box[3] > ly and box[1] < ly + lh and box[2] > 0  # noqa: E731
        now = self.fresh_walk(window)
        kept = self.kept_walk(keeper, log, d.name(window))
        for which, tree in (("now", now), ("kept", kept)):
            with open(os.path.join(d.OUT, f"games-table-{when}-{which}.txt"), "w", encoding="utf-8") as f:
                for depth, role, name, text, box in tree:
                    f.write(f"{'  ' * depth}{role} {name[:80]!r} {text[:80]!r} {box}\n")

        def cells_under_shown_table(tree):
            cells = set()
            for i, (depth, role, _, _, box) in enumerate(tree):
                if role != "table" or not in_view(box):
                    continue
                for inner in tree[i + 1:]:
                    if inner[0] <= depth:
                        break
                    if inner[1] in ("table cell", "table column header") and in_view(inner[4]):
                        cells.add(inner[2])
            return cells
        shown = cells_under_shown_table(now)
        problems = []
        if len(shown) < 10:
            return [f"{when}: only {len(shown)} cells in view under the shown table: {sorted(shown)}"]
        missing = shown - cells_under_shown_table(kept)
        if missing:
            problems.append(f"{when}: {len(missing)} of {len(shown)} cells in view missing under the shown table "
                            f"in a reader's copy of the tree: {sorted(missing)[:6]}")
        words = lambda tree: {w for e in tree for w in (e[2] + " " + e[3]).split()}  # noqa: E731
        shown_words = {w for e in now if in_view(e[4]) and e[1] in ("table cell", "table column header",
                                                                        "list item", "heading", "paragraph")
                       for w in (e[2] + " " + e[3]).split()}
        unheard = shown_words - words(kept)
        if unheard:
            problems.append(f"{when}: words in view in no element of a reader's copy of the tree: {sorted(unheard)[:12]}")
        return problems

    def wheel_up_until(self, window, accepts, notches):
        """Turns the wheel up over the transcript, `notches` at a time, until `accepts` the
        games table's row; the view then comes to rest."""
        lx, ly, lw, lh = d.extents(self.transcript(window))
        d.move_pointer(lx + lw / 2, ly + lh / 2)
        for _ in range(200):
            row = next((r for r in self.rows(window) if d.re.match(GAMES_ROW, d.name(r))), None)
            if row is not None and accepts(d.extents(row), (lx, ly, lw, lh)):
                time.sleep(1)
                return
            d.run("xdotool", "click", "--repeat", str(notches), "--delay", "20", "4")
            time.sleep(0.2)
        self.fail("the wheel never brought the games table where it was wanted")

    @step
    def test_3p_a_long_tables_cells_and_words_in_the_tree(self):
        """A 40-row table in an answer, as a screen reader that keeps its copy of the tree finds it:
        at the end of the answer, scrolled up within it to its top, and scrolled far away by a
        long answer and back."""
        keeper, log = self.kept_tree()
        window = self.new_chat_window()
        try:
            self.send(window, "Show me the games table")
            self.assertEqual(self.wait_answer_end(window), "done")
            time.sleep(1)
            problems = self.shown_table_problems(window, keeper, log, "first")
            self.wheel_up_until(window, lambda row, view: row[1] > view[1] + 40, 3)
            problems += self.shown_table_problems(window, keeper, log, "top")
            self.send(window, "Now write the sections")
            self.assertEqual(self.wait_answer_end(window), "done")
            self.wheel_up_until(window, lambda row, view: row[1] < view[1] + view[3] / 2 < row[1] + row[3], 10)
            problems += self.shown_table_problems(window, keeper, log, "again")
            self.assertEqual(problems, [], "the games table in a reader's copy of the tree (games-table-*.txt)")
        finally:
            keeper.terminate()
            keeper.wait(timeout=10)
            self.close_window(window)

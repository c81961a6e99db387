"""Steps 9y and 9z (last): launches that read the database before anything else. A history of the
build before this one is read whole before it is brought up to date, with a window that says so,
how far it has gone and offers Quit; with its database and the recovery file beside it both
unusable, Kestrune says why in a window of its own, and its Quit button ends the process."""

import os
import shutil
import signal
import sqlite3

import desktop as d
from steps.helpers import Helpers, Shared, step


def previous_build_history(path, megabytes):
    """Conversations of about `megabytes` in the schema of the build before this one."""
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("ALTER TABLE scheduled_tasks DROP COLUMN nextRunZone")
    db.execute("ALTER TABLE task_steps DROP COLUMN undoMode")
    db.execute("ALTER TABLE task_steps DROP COLUMN undoWrittenDigest")
    db.execute("DELETE FROM schema_migrations WHERE identifier IN ('v8_scheduled_task_zone', 'v9_task_step_undo_mode')")
    db.execute("INSERT INTO sessions VALUES ('0000000A-0000-4000-8000-000000000000', 'Older history', 'anthropic', "
               "'claude-sonnet-4-6', NULL, '2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000', 0)")
    db.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
               "INSERT INTO messages SELECT printf('%08X-0000-4000-8000-%012X', i, i), "
               "'0000000A-0000-4000-8000-000000000000', 'user', "
               "'[{\"type\":\"text\",\"text\":{\"text\":\"' || hex(randomblob(440)) || '\"}}]', "
               "'2024-01-01 00:00:00.000', NULL FROM n", (megabytes * 680,))
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


class LaunchFailure(Helpers):
    """9y, 9z. Launches that read the database first: an upgrade with its window, and one without
    a usable database"""

    @step
    def test_9y_an_upgrade_shows_its_progress(self):
        data = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune")
        primary = os.path.join(data, "kestrune.db")
        kept = os.path.join(data, "walkthrough-kept")
        if self.app().running():
            self.app().process.send_signal(signal.SIGTERM)
            self.assertIsNotNone(self.app().wait_exit(30), "Kestrune did not quit")
        os.makedirs(kept, exist_ok=True)
        shutil.copy(primary, os.path.join(kept, "history.db"))
        try:
            # Big enough that the read lasts while the window is looked at.
            previous_build_history(primary, 800)
            Shared.app = d.Application(env={"KESTRUNE_WALKTHROUGH_MARK": Shared.marker}).start()
            window = self.app().window(title="Kestrune", timeout=30)
            d.screenshot("upgrade-window")
            words = " ".join(d.text_of(acc) or d.name(acc) for acc, _ in d.walk(window, showing_only=True))
            self.assertIn("Updating your conversations", words)
            self.assertIn("reads the whole database once", words)
            self.assertIn("Quit", words)
            self.assert_on_screen(window, "the upgrade window")
            # Once read and brought up to date, the launch goes on as any other.
            d.wait_for(lambda: not d.alive(window) or not d.is_showing(window), 120, "the upgrade window to close")
            self.app().accessible(timeout=60)
            db = sqlite3.connect(primary)
            applied = {row[0] for row in db.execute("SELECT identifier FROM schema_migrations")}
            db.close()
            self.assertIn("v9_task_step_undo_mode", applied)
        finally:
            if self.app().running():
                self.app().process.send_signal(signal.SIGTERM)
                self.app().wait_exit(30)
            for suffix in ("", "-wal", "-shm", "-checked"):
                if os.path.exists(primary + suffix):
                    os.remove(primary + suffix)
            shutil.move(os.path.join(kept, "history.db"), primary)
            os.rmdir(kept)
            self.ensure_running()

    @step
    def test_9z_launch_without_a_database_says_why(self):
        data = os.path.join(os.environ["XDG_DATA_HOME"], "Kestrune")
        primary = os.path.join(data, "kestrune.db")
        recovery = os.path.join(data, "Kestrune-Recovery.sqlite")
        kept = os.path.join(data, "walkthrough-kept")
        if self.app().running():
            self.app().kill()
        os.makedirs(kept, exist_ok=True)
        for name in os.listdir(data):
            if name.startswith("kestrune.db") or name.startswith("Kestrune-Recovery.sqlite"):
                shutil.move(os.path.join(data, name), os.path.join(kept, name))
        try:
            with open(primary, "wb") as f:
                f.write(b"not a database " * 400)
            os.makedirs(recovery)  # a folder where the recovery file would go
            Shared.app = d.Application(env={"KESTRUNE_WALKTHROUGH_MARK": Shared.marker}).start()
            window = self.app().window(title="Kestrune cannot start", timeout=60)
            self.assert_on_screen(window, "the launch failure window")
            words = " ".join(d.text_of(acc) or d.name(acc) for acc, _ in d.walk(window, showing_only=True))
            d.screenshot("launch-failure")
            self.assertIn("Kestrune cannot start", words)
            self.assertIn("recovery database", words)
            self.press(window, "Quit")
            self.assertEqual(self.app().wait_exit(10), 1, "Quit did not end Kestrune")
        finally:
            os.remove(primary)
            shutil.rmtree(recovery, ignore_errors=True)
            for name in os.listdir(kept):
                shutil.move(os.path.join(kept, name), os.path.join(data, name))
            os.rmdir(kept)
            self.ensure_running()

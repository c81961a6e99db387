"""Step 9z (last): a launch that cannot go on. With its database and the recovery file beside it both
unusable, Kestrune says why in a window of its own, and its Quit button ends the process."""

import os
import shutil

import desktop as d
from steps.helpers import Helpers, Shared, step


class LaunchFailure(Helpers):
    """9z. A launch without a usable database says why and lets the user quit"""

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

"""Step 5: what the application costs while nothing happens, and the memory its closed windows
give back."""

import time

from steps.helpers import CARET_REST, Helpers, Shared, step

# With every window closed, the most the process may hold above what it held with one empty chat
# window. Step 3 opens Settings and Activity, whose QML types stay loaded once used: about 20 MB
# here, and bench_chat_idle's closedWindows shows a second opening adds under 1 MB. A build that
# kept the closed chat windows (about 50 MB more) still fails.
CLOSED_WITHIN_MB = 30


class IdleAndMemory(Helpers):
    """5. Idle, and memory given back"""

    def measure_idle_long(self):
        """The processor and memory the long conversation's window uses while nothing happens."""
        time.sleep(CARET_REST)  # the last answer's banner and animations end, the caret rests
        before = self.app().rss_mb()
        idle = self.app().idle_cpu_percent(10)
        rss = self.app().rss_mb()
        Shared.observations["rss long MB"] = rss
        print(f"  idle with the long conversation: {idle:.1f} % of a core, {rss:.0f} MB resident")
        return idle, rss - before

    @step
    def test_5b_idle_costs_nothing(self):
        idle_long, growth = self.measure_idle_long()
        self.assertLess(Shared.observations["idle empty %"], 2.0, "an idle empty chat window uses the processor")
        self.assertLess(idle_long, 2.0, "an idle long conversation uses the processor")
        # What a long conversation's window costs in memory is measured by bench_chat_idle, on a
        # stored conversation: here the process has also streamed every answer. Idle, nothing grows.
        self.assertLess(growth, 5.0, "memory grows while the window is idle")

    @step
    def test_5c_closed_windows_give_memory_back(self):
        for window in self.chat_windows():
            self.close_window(window)
        time.sleep(3)  # the closed windows are destroyed and their memory handed back
        Shared.observations["rss closed MB"] = self.app().rss_mb()
        print(f"  resident: {Shared.observations['rss empty MB']:.0f} MB with an empty chat window, "
              f"{Shared.observations['rss long MB']:.0f} MB after its conversation, "
              f"{Shared.observations['rss closed MB']:.0f} MB with every window closed")
        self.assertLess(Shared.observations["rss closed MB"], Shared.observations["rss long MB"],
                        "closing the chat windows gave no memory back")
        # What the closed windows held is given back: the process is within a few megabytes of
        # what it used with one empty chat window.
        self.assertLess(Shared.observations["rss closed MB"], Shared.observations["rss empty MB"] + CLOSED_WITHIN_MB,
                        f"with every window closed the process holds more than {CLOSED_WITHIN_MB} MB above "
                        "its empty chat window")

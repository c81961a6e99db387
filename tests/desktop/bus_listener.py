"""What the walkthrough's listeners on the accessibility bus share: they listen for every object,
window and focus event, as Orca does, and append one JSON line to their output at each SIGUSR1."""

import json
import signal

import pyatspi
from gi.repository import GLib


def listen(heard, report, out):
    """Registers `heard` for every event, calls `report` at each SIGUSR1, tells `out` it is
    ready ({"ready": true}) and runs until killed."""
    pyatspi.Registry.registerEventListener(heard, "object:", "window:", "focus:")

    def on_signal():
        report()
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGUSR1, on_signal)
    out.write(json.dumps({"ready": True}) + "\n")
    pyatspi.Registry.start()

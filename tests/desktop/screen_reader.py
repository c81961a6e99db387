#!/usr/bin/python3
"""Listens on the accessibility bus as a screen reader does: registered for focus and state
events, it asks each event's source for its name, role, states and place, as a reader does
before it speaks. Every control that gains the focus is written to a file, one JSON line each.

    screen_reader.py OUTPUT

The line {"ready": true} comes first, once the listener is registered. A listener on the bus
changes what an application does: Qt's bridge sends these events only while someone listens.
"""

import json
import sys

import pyatspi

out = open(sys.argv[1], "a", buffering=1, encoding="utf-8")


def describe(source):
    """What a reader asks of a control before it speaks, each answer on its own: a control
    going away answers some questions and not others."""
    seen = {}
    for key, ask in (("name", lambda: source.name), ("role", source.getRoleName),
                     ("states", lambda: [pyatspi.stateToString(s) for s in source.getState().getStates()]),
                     ("parent", lambda: source.parent.name if source.parent else None),
                     ("box", lambda: tuple(source.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)))):
        try:
            seen[key] = ask()
        except Exception as error:
            seen[key] = None
            seen[key + "_error"] = repr(error)[:120]
    return seen


def heard(event):
    seen = describe(event.source)
    gained = event.type.startswith("focus") or (event.type == "object:state-changed:focused" and event.detail1)
    if gained:
        out.write(json.dumps(dict(seen, event=event.type)) + "\n")


def main():
    pyatspi.Registry.registerEventListener(heard, "focus:", "object:state-changed")
    out.write(json.dumps({"ready": True}) + "\n")
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()

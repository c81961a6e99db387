#!/usr/bin/python3
"""Keeps its own copy of an application's accessibility tree, as a screen reader does: it listens
for every object event, which keeps the bus client's copy of each element it has met (children,
name, role, states) up to date, and asks the application only for what it has not met yet. It
never drops that copy, so a change the application does not announce stays unseen here, as it
does to the reader.

    kept_tree.py PROCESS_ID OUTPUT

Each SIGUSR1 appends one JSON line to OUTPUT: the application's showing windows walked from their
root through the copy, each element as [depth, role, name, text, [x, y, width, height]]
({"ready": true} comes first, once the listener is registered).
"""

import json
import sys

import pyatspi

import bus_listener

pid, out = int(sys.argv[1]), open(sys.argv[2], "a", buffering=1, encoding="utf-8")


def heard(event):
    pass  # the bus client updates its copy from the event itself


def text_of(acc):
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def walk(acc, depth, found):
    try:
        role, name = acc.getRoleName(), acc.name or ""
        states = acc.getState()
        if depth > 0 and not (states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)):
            return
        box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        found.append([depth, role, name, text_of(acc), [box.x, box.y, box.width, box.height]])
        count = acc.childCount
    except Exception:
        return  # gone: the copy still lists it, the application no longer answers for it
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None and depth < 60:
            walk(child, depth + 1, found)


def report():
    windows = []
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for window in app:
            found = []
            if window is not None:
                walk(window, 0, found)
            if found:
                windows.append(found)
    out.write(json.dumps({"windows": windows}) + "\n")


if __name__ == "__main__":
    bus_listener.listen(heard, report, out)

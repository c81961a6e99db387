#!/usr/bin/python3
"""Counts the events the accessibility bus carries to a screen reader that listens for all of
them, as Orca does: every object, window and focus event, by type, and how many came from an
object that could no longer say its role when asked (one already destroyed).

    event_counter.py OUTPUT

Each SIGUSR1 appends one JSON line to OUTPUT with the counts so far ({"ready": true} comes
first, once the listener is registered). A listener changes what an application does: Qt's
bridge sends only the events someone listens for.
"""

import collections
import json
import sys

import bus_listener

out = open(sys.argv[1], "a", buffering=1, encoding="utf-8")
counts = collections.Counter()
gone = [0]


def heard(event):
    kind = event.type
    # "object:state-changed:showing" and "object:property-change:accessible-name" by their kind.
    counts[":".join(str(kind).split(":")[:3])] += 1
    if str(kind).startswith(("object:state-changed:showing", "object:property-change:accessible-name")):
        try:
            event.source.getRoleName()
        except Exception:
            gone[0] += 1


def report():
    out.write(json.dumps({"total": sum(counts.values()), "from_destroyed": gone[0],
                          "by_type": dict(counts)}) + "\n")


if __name__ == "__main__":
    bus_listener.listen(heard, report, out)

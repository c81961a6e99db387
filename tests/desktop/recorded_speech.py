"""A speech output for Orca that writes what it would say to a file instead of a voice: one JSON
line per utterance, stamped with time.monotonic() (the clock the walkthrough stamps its keys with),
so that a step can tell what the screen reader said after each key, and how long after.

Orca loads it as its speech server factory (speechServerFactory "recorded_speech" in its settings,
with this folder on PYTHONPATH); the file is named by KESTRUNE_SPEECH_LOG.

    recorded_speech.py PREFS_DIR

starts Orca with the settings in PREFS_DIR. Not through /usr/bin/orca: that refuses to start while
any other Orca of the same user runs anywhere on the machine, and its --replace kills them all.
"""

import json
import os
import time

from orca import speechserver

_out = None


def _record(kind, text):
    global _out
    if _out is None:
        _out = open(os.environ.get("KESTRUNE_SPEECH_LOG", os.devnull), "a", buffering=1, encoding="utf-8")
    _out.write(json.dumps({"t": time.monotonic(), "kind": kind, "text": text}) + "\n")


class SpeechServer(speechserver.SpeechServer):
    _active = None

    @staticmethod
    def getFactoryName():
        return "Recorded speech"

    @staticmethod
    def getSpeechServers():
        return [SpeechServer._server()]

    @staticmethod
    def getSpeechServer(info=None):
        return SpeechServer._server()

    @staticmethod
    def shutdownActiveServers():
        SpeechServer._active = None

    @staticmethod
    def _server():
        if SpeechServer._active is None:
            SpeechServer._active = SpeechServer()
        return SpeechServer._active

    def getInfo(self):
        return [self.getFactoryName(), "recorded"]

    def getVoiceFamilies(self):
        return []

    def speak(self, text=None, acss=None, interrupt=True):
        if text:
            _record("speak", text)

    def speakCharacter(self, character, acss=None):
        _record("character", character)

    def speakKeyEvent(self, event, acss=None):
        try:
            _record("key", event.getKeyName())
        except Exception:
            _record("key", "?")

    def sayAll(self, utteranceIterator, progressCallback):
        for context, acss in utteranceIterator:
            _record("speak", context.utterance)

    def stop(self):
        _record("stop", "")


def main():
    import sys

    from orca import orca
    manager = orca.getSettingsManager()
    if not manager:
        print("Orca has no settings manager", file=sys.stderr)
        return 1
    # KESTRUNE_ORCA_DEBUG names a file for Orca's own trace of the events it handled and why.
    trace = os.environ.get("KESTRUNE_ORCA_DEBUG")
    if trace:
        from orca import debug
        debug.debugLevel = debug.eventDebugLevel = debug.LEVEL_INFO
        debug.debugFile = open(trace, "w", buffering=1, encoding="utf-8")
    manager.activate(sys.argv[1], {})
    sys.path.insert(0, manager.getPrefsDir())
    return orca.main()


if __name__ == "__main__":
    raise SystemExit(main())

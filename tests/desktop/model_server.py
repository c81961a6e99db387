#!/usr/bin/python3
"""A model server for the desktop walkthrough, on 127.0.0.1.

It speaks two wire formats from scripted turns:
  POST /api/chat      Ollama's chat stream (one JSON object a line)
  POST /v1/messages   Anthropic's messages stream (server-sent events)

The turn is chosen from the last message of the request: after a tool result it answers with
a summary of that result; otherwise the user's words pick it (see `choose_turn`). Every request
is appended to the requests log as one JSON line, so the walkthrough can check what was sent.

A step that watches a reply while it streams holds the stream on its word, so that what it
watches does not depend on how fast the machine is (see `Holds`):
  POST /walkthrough/hold     {"turn": "table", "at": [0.3, 0.7]}  the next such turn stops at
                             those fractions of its text, each until released
  POST /walkthrough/release  lets the held stream go on to its next stop, or to its end;
                             {"every": true} to its end
  GET  /walkthrough/held     {"waiting": n}: the stop (0, 1, ...) the stream waits at, or -1
"""

import argparse
import json
import os
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

EXPLANATION = ("I ran a **shell** command:\n\n```\necho walkthrough-explained\n```\n\n"
               "It printed its text, so the run ended well.")
SHORT_ANSWER = "## Short answer\n\nHere is a **short** answer with a list:\n\n- one\n- two\n- three\n"


CUT_ANSWER = "This answer will be cut off because the server"


def long_answer():
    """60 sections, about 40 kB of Markdown."""
    sections = []
    for n in range(1, 61):
        body = " ".join(f"Sentence {k} of section {n} says something about the topic at hand."
                        for k in range(1, 11))
        sections.append(f"## Section {n}\n\n{body}\n")
    return "\n".join(sections) + "\nEnd of the long answer.\n"


def table_answer(size):
    """A comparison table of 8 columns, about `size` characters, as models write them."""
    lines = ["Here is the comparison:", "",
             "| Name | Kind | Size | Speed | Cost | Licence | Since | Notes |", "|---|---|---|---|---|---|---|---|"]
    row = 0
    while sum(len(line) + 1 for line in lines) < size:
        row += 1
        lines.append(f"| item {row} | kind {row % 7} | {row * 13 % 1000} kB | {row * 7 % 300} ms | "
                     f"{row % 50} EUR | MIT | 20{10 + row % 15} | row {row} is fine |")
    return "\n".join(lines) + "\n\nThat is all.\n"


def games_table(rows):
    """A table of `rows` games under a heading and a line, then a closing line."""
    studios = ("Maxis", "Firaxis", "Mojang", "Valve", "Nintendo")
    lines = ["## Life and city simulations", "", "The games compared, oldest first:", "",
             "| Game | Studio | Year | Players | Notes |", "|---|---|---|---|---|"]
    for n in range(1, rows + 1):
        lines.append(f"| The Sims {n} | {studios[n % 5]} | {1999 + n} | {n % 4 + 1} | "
                     f"Sims build a town, part {n} |")
    return "\n".join(lines) + "\n\nAsk me about any of them.\n"


def code_answer(lines):
    body = "\n".join(f"    total_{n} = compute(values[{n}], weight={n % 9})  # step {n}" for n in range(1, lines + 1))
    return f"The loop, unrolled:\n\n```python\ndef run(values):\n{body}\n    return total_1\n```\n\nThat is the code."


def pieces(text, size):
    return [text[i:i + size] for i in range(0, len(text), size)]


# The longest a stream waits for a step's word: a step that failed before it gave it holds
# nothing up for long.
LONGEST_HOLD = 300.0


class Holds:
    """The stops of the next held stream, armed by a step, and where that stream waits."""

    def __init__(self):
        self.changed = threading.Condition()
        self.armed = {}  # turn name: fractions of its text to stop at
        self.waiting = -1  # the stop the held stream waits at
        self.released = 0  # how many stops the step has let go of

    def arm(self, turn, fractions):
        with self.changed:
            self.armed[turn] = sorted(float(f) for f in fractions)
            self.waiting = -1
            self.released = 0

    def take(self, turn, count):
        """The piece indices after which the turn `turn` of `count` pieces stops, disarming it."""
        with self.changed:
            fractions = self.armed.pop(turn, [])
        return [min(count - 1, max(0, int(f * count))) for f in fractions]

    def release(self, every=False):
        with self.changed:
            self.released = float("inf") if every else self.released + 1
            self.changed.notify_all()

    def wait(self, stop, connection):
        """Waits at stop number `stop` until released, the client has gone, or LONGEST_HOLD."""
        deadline = time.monotonic() + LONGEST_HOLD
        with self.changed:
            self.waiting = stop
            self.changed.notify_all()
            while self.released <= stop and time.monotonic() < deadline and not client_gone(connection):
                self.changed.wait(0.2)
            self.waiting = -1

    def state(self):
        with self.changed:
            return {"waiting": self.waiting}


HOLDS = Holds()


def client_gone(connection):
    """Whether the client closed its end (Stop, quit) while nothing was sent to it."""
    try:
        readable, _, _ = select.select([connection], [], [], 0)
        return bool(readable) and connection.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


class Turn:
    """What the model says: text in pieces, then optionally tool calls. `name` is what a step
    holds it by."""

    def __init__(self, text, piece=40, delay=0.0, tool=None, cut=False, tools=None, pause=0.0, name=None):
        self.name = name
        self.stops = []  # piece indices after which the stream waits for a step's word
        self.text = text
        self.piece = piece
        self.delay = delay
        self.pause = pause  # seconds without a word halfway through the text
        self.tools = tools or ([tool] if tool else [])  # (name, arguments dict) each
        self.cut = cut  # the connection closes after the text, without the reply's last line


def last_message(body, wire):
    messages = body.get("messages") or []
    return messages[-1] if messages else {}


def user_text(message, wire):
    content = message.get("content")
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return " ".join(block.get("text", "") for block in content
                        if isinstance(block, dict) and block.get("type") == "text")
    return ""


def tool_result_text(message, wire):
    """The tool result carried by the last message, or None when it is not one."""
    if wire == "ollama":
        return message.get("content", "") if message.get("role") == "tool" else None
    content = message.get("content")
    if message.get("role") == "user" and isinstance(content, list):
        for block in content:
            if isinstance(block, dict) and block.get("type") == "tool_result":
                inner = block.get("content")
                if isinstance(inner, list):
                    return " ".join(b.get("text", "") for b in inner if isinstance(b, dict))
                return str(inner)
    return None


def choose_turn(body, wire, options):
    message = last_message(body, wire)
    result = tool_result_text(message, wire)
    if result is not None:
        first = next((line for line in result.splitlines() if line and not line.startswith("[UNTRUSTED]")), "")
        return Turn(f"The tool answered. Its first line was: `{first[:80]}`\n\nAnything else?")
    words = user_text(message, wire).lower()
    if words.startswith("[mid-task check]"):
        # A note the agent adds between steps: the user's words are those before it.
        said = [user_text(m, wire) for m in body.get("messages") or [] if m.get("role") == "user"]
        said = [t for t in said if t and not t.startswith("[")]
        words = said[-1].lower() if said else words
    if "explain in 2-3 sentences" in words:  # Activity's Why?, answered in Markdown
        return Turn(EXPLANATION)
    if "plan twice" in words:  # two writes of one file in a row, for the approval card
        return Turn("I will write the plan twice.", tools=[
            ("file_write", {"file_path": options.write_path, "content": "first draft\n"}),
            ("file_write", {"file_path": options.write_path, "content": "second draft\n"})])
    if "plan once more" in words:
        return Turn("Once more.", tool=("file_write", {"file_path": options.write_path, "content": "fourth draft\n"}))
    if "plan again" in words:
        return Turn("Writing it again.", tool=("file_write", {"file_path": options.write_path,
                                                              "content": "third draft\n"}))
    if "weekly tidy" in words:  # a task to schedule, asked for approval
        return Turn("I will schedule it.", tool=("scheduled_task", {
            "action": "create", "name": "Weekly tidy", "prompt": "Tidy the Downloads folder",
            "cronExpression": "0 9 * * 1"}))
    if "comparison table" in words:  # at a provider's pace: 16 characters, 50 times a second
        return Turn(table_answer(6 * 1024), piece=16, delay=0.02, pause=2.5, name="table")
    if "games table" in words:
        return Turn(games_table(40))
    if "unrolled code" in words:
        return Turn(code_answer(60), piece=16, delay=0.02)
    if "sections" in words:
        return Turn(long_answer(), piece=64, delay=0.002)
    if "shell" in words:
        return Turn("I will run a command.", tool=("shell_command", {"command": "echo walkthrough-shell-ran"}))
    if "read" in words:
        return Turn("Let me read that file.", tool=("file_read", {"file_path": options.read_path}))
    if "cut off" in words:
        return Turn(CUT_ANSWER, piece=12, delay=0.05, cut=True)
    if "slowly" in words:
        return Turn("Partial answer that streams slowly. " * 200, piece=20, delay=0.25, name="slowly")
    if "short" in words:
        return Turn(SHORT_ANSWER)
    return Turn(f"Answer to: {words[:60]}\n\nA plain reply with `code`, *emphasis* and a [link](https://example.org/tea).")


class CutOff(Exception):
    pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    options = None
    log_lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/walkthrough/held"):
            self.send_plain(200, json.dumps(HOLDS.state()).encode(), "application/json")
        # Ollama's model list, for a picker that asks.
        elif self.path.startswith("/api/tags"):
            payload = json.dumps({"models": [{"name": "walkthrough:latest", "model": "walkthrough:latest"}]})
            self.send_plain(200, payload.encode(), "application/json")
        else:
            self.send_plain(404, b"{}", "application/json")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            self.send_plain(400, b'{"error":"bad json"}', "application/json")
            return
        if self.path.startswith("/walkthrough/"):
            self.walkthrough_word(body)
            return
        wire = "ollama" if self.path.startswith("/api/chat") else "anthropic" if self.path.startswith("/v1/messages") else None
        with self.log_lock, open(self.options.requests_log, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path, "body": body}) + "\n")
        if wire is None:
            self.send_plain(404, b'{"error":"not found"}', "application/json")
            return
        if "wrong key" in user_text(last_message(body, wire), wire).lower():
            # What Ollama's hosted service says to a key it does not know.
            self.send_plain(401, b'{"error":"unauthorized: invalid API key"}', "application/json")
            return
        if "please fail" in user_text(last_message(body, wire), wire).lower():
            self.send_plain(500, b'{"error":"the walkthrough asked for a failure"}', "application/json")
            return
        turn = choose_turn(body, wire, self.options)
        if turn.name:
            turn.stops = HOLDS.take(turn.name, len(pieces(turn.text, turn.piece)))
        try:
            if wire == "ollama":
                self.stream_ollama(turn, body.get("model", "walkthrough"))
            else:
                self.stream_anthropic(turn, body.get("model", "walkthrough"))
        except (BrokenPipeError, ConnectionResetError):
            pass  # the application stopped reading (Stop, quit)
        except CutOff:
            self.close_connection = True  # the body ends mid-reply, as a dropped connection does

    def walkthrough_word(self, body):
        if self.path.startswith("/walkthrough/hold"):
            HOLDS.arm(body.get("turn", ""), body.get("at", []))
        elif self.path.startswith("/walkthrough/release"):
            HOLDS.release(bool(body.get("every")))
        else:
            self.send_plain(404, b'{"error":"not found"}', "application/json")
            return
        self.send_plain(200, b"{}", "application/json")

    def send_plain(self, status, payload, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def start_chunked(self, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def end_chunked(self):
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def stream_ollama(self, turn, model):
        self.start_chunked("application/x-ndjson")
        stamp = "2026-01-01T00:00:00Z"
        for piece in self.paced(turn):
            line = {"model": model, "created_at": stamp, "message": {"role": "assistant", "content": piece}, "done": False}
            self.chunk(json.dumps(line).encode() + b"\n")
        if turn.cut:
            raise CutOff()
        if turn.tools:
            calls = [{"function": {"name": name, "arguments": arguments}} for name, arguments in turn.tools]
            line = {"model": model, "created_at": stamp, "done": False,
                    "message": {"role": "assistant", "content": "", "tool_calls": calls}}
            self.chunk(json.dumps(line).encode() + b"\n")
        last = {"model": model, "created_at": stamp, "message": {"role": "assistant", "content": ""},
                "done": True, "done_reason": "stop", "prompt_eval_count": 120, "eval_count": 40}
        self.chunk(json.dumps(last).encode() + b"\n")
        self.end_chunked()

    def paced(self, turn):
        """The turn's pieces, each followed by its delay, and the pause halfway, whose start and end
        (time.monotonic, the clock of the application's log stamps) go to model-pauses.jsonl."""
        parts = pieces(turn.text, turn.piece)
        for index, piece in enumerate(parts):
            yield piece
            for stop, at in enumerate(turn.stops):
                if at == index:
                    HOLDS.wait(stop, self.connection)
            if turn.pause and index == len(parts) // 2:
                begun = time.monotonic()
                time.sleep(turn.pause)
                pauses = os.path.join(os.path.dirname(self.options.requests_log), "model-pauses.jsonl")
                with self.log_lock, open(pauses, "a", encoding="utf-8") as log:
                    log.write(json.dumps({"from": begun, "to": time.monotonic()}) + "\n")
            elif turn.delay:
                time.sleep(turn.delay)

    def event(self, name, data):
        self.chunk(f"event: {name}\ndata: {json.dumps(data)}\n\n".encode())

    def stream_anthropic(self, turn, model):
        self.start_chunked("text/event-stream")
        self.event("message_start", {"type": "message_start", "message": {
            "id": "msg_walkthrough", "type": "message", "role": "assistant", "model": model, "content": [],
            "stop_reason": None, "stop_sequence": None, "usage": {"input_tokens": 120, "output_tokens": 1}}})
        self.event("content_block_start", {"type": "content_block_start", "index": 0,
                                           "content_block": {"type": "text", "text": ""}})
        for piece in self.paced(turn):
            self.event("content_block_delta", {"type": "content_block_delta", "index": 0,
                                               "delta": {"type": "text_delta", "text": piece}})
        if turn.cut:
            raise CutOff()
        self.event("content_block_stop", {"type": "content_block_stop", "index": 0})
        stop_reason = "end_turn"
        for index, (name, arguments) in enumerate(turn.tools, start=1):
            self.event("content_block_start", {"type": "content_block_start", "index": index, "content_block": {
                "type": "tool_use", "id": f"toolu_walkthrough_{int(time.time() * 1000)}_{index}", "name": name,
                "input": {}}})
            encoded = json.dumps(arguments)
            for piece in pieces(encoded, 16):
                self.event("content_block_delta", {"type": "content_block_delta", "index": index,
                                                   "delta": {"type": "input_json_delta", "partial_json": piece}})
            self.event("content_block_stop", {"type": "content_block_stop", "index": index})
            stop_reason = "tool_use"
        self.event("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                                     "usage": {"output_tokens": 40}})
        self.event("message_stop", {"type": "message_stop"})
        self.end_chunked()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True, help="where the chosen port is written")
    parser.add_argument("--requests-log", required=True)
    parser.add_argument("--read-path", default="/etc/os-release")
    parser.add_argument("--write-path", default="/tmp/kestrune-walkthrough-plan.txt")
    options = parser.parse_args()
    Handler.options = options
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(options.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.replace(options.port_file + ".tmp", options.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

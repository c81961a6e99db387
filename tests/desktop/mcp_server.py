#!/usr/bin/python3
"""A small MCP server over stdio for the desktop walkthrough: one `echo` tool. It starts a child
of its own (a sleeping process) and a daemon, as real servers do: out of its process group by
setsid and a double fork, deaf to SIGTERM and SIGHUP, reading nothing, and marked with
MCP_WALKTHROUGH_DAEMON=<the server's process id>. A quit must end the whole tree, not one process."""

import json
import os
import signal
import subprocess
import sys

helper = subprocess.Popen(["sleep", "3600"])


def start_daemon():
    server = str(os.getpid())
    first = os.fork()
    if first:
        os.waitpid(first, 0)
        return
    os.setsid()
    if os.fork():
        os._exit(0)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)
    quiet = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(quiet, fd)
    os.execve("/bin/sleep", ["sleep", "3600"], {**os.environ, "MCP_WALKTHROUGH_DAEMON": server})


start_daemon()


def answer(request_id, result):
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": request_id, "result": result}) + "\n")
    sys.stdout.flush()


for line in sys.stdin:
    try:
        message = json.loads(line)
    except ValueError:
        continue
    method, request_id = message.get("method"), message.get("id")
    if request_id is None:
        continue  # a notification
    if method == "initialize":
        answer(request_id, {"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                            "serverInfo": {"name": "walkthrough", "version": "1.0.0"}})
    elif method == "tools/list":
        answer(request_id, {"tools": [{"name": "echo", "description": "Echoes its text.",
                                       "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}},
                                                       "required": ["text"]}}]})
    elif method == "tools/call":
        text = (message.get("params") or {}).get("arguments", {}).get("text", "")
        answer(request_id, {"content": [{"type": "text", "text": text}], "isError": False})
    else:
        sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": request_id,
                                     "error": {"code": -32601, "message": "Method not found"}}) + "\n")
        sys.stdout.flush()
helper.kill()

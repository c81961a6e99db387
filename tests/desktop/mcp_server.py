#!/usr/bin/python3
"""A small MCP server over stdio for the desktop walkthrough: one `echo` tool. It starts a child
of its own (a sleeping process) so that a quit must end a whole tree, not one process."""

import json
import subprocess
import sys

helper = subprocess.Popen(["sleep", "3600"])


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

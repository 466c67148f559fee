#!/usr/bin/env python3
"""A loopback stand-in for the model APIs the agents call: Anthropic's Messages API (Claude Code) and
OpenAI's Responses API (Codex), both streamed as server-sent events.

A user prompt that contains "RUN: <command>" makes the model ask for that shell command as a tool call
(for Codex, to run outside its sandbox, which needs the user's approval);
once the tool's result comes back (or was refused) the model answers "Done." Every other request (titles,
summaries, warm-ups) gets a short text. Each request is appended to the log as one JSON line.

Usage: fake_model_api.py PORT_FILE LOG_FILE   (listens on 127.0.0.1, an ephemeral port written to PORT_FILE)
"""
import http.server
import json
import re
import socketserver
import sys
import threading
import uuid
import os

PORT_FILE, LOG_FILE = sys.argv[1], sys.argv[2]
LOCK = threading.Lock()
USAGE = {"input_tokens": 1200, "output_tokens": 34}


def log(entry):
    with LOCK, open(LOG_FILE, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def text_of(content):
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return " ".join(text_of(c.get("text", "")) for c in content if isinstance(c, dict) and c.get("type") == "text")
    return ""


def anthropic_plan(body):
    """("tool", command) or ("text", answer) for a Messages request: the newest prompt that asks for a
    command gets the tool call until a tool result follows it."""
    tools = [t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)]
    command, answered = None, False
    for message in body.get("messages") or []:
        content = message.get("content")
        if message.get("role") != "user":
            continue
        if isinstance(content, list) and any(isinstance(c, dict) and c.get("type") == "tool_result" for c in content):
            answered = True
            continue
        m = re.search(r"RUN: (.+)", text_of(content))
        if m:
            command, answered = m.group(1).strip(), False
    if command and "Bash" in tools:
        return ("text", "Done.") if answered else ("tool", command)
    return ("text", "OK.")


def sse(name, data):
    return f"event: {name}\ndata: {json.dumps(data)}\n\n".encode()


def anthropic_stream(body):
    kind, value = anthropic_plan(body)
    mid = "msg_" + uuid.uuid4().hex[:20]
    model = body.get("model", "claude-sonnet-4-5")
    out = [sse("message_start", {"type": "message_start", "message": {
        "id": mid, "type": "message", "role": "assistant", "model": model, "content": [],
        "stop_reason": None, "stop_sequence": None,
        "usage": {"input_tokens": USAGE["input_tokens"], "output_tokens": 1,
                  "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}}})]
    if kind == "tool":
        tid = "toolu_" + uuid.uuid4().hex[:20]
        out.append(sse("content_block_start", {"type": "content_block_start", "index": 0, "content_block": {
            "type": "tool_use", "id": tid, "name": "Bash", "input": {}}}))
        out.append(sse("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": {
            "type": "input_json_delta", "partial_json": json.dumps({"command": value, "description": "Run it"})}}))
        stop = "tool_use"
    else:
        out.append(sse("content_block_start", {"type": "content_block_start", "index": 0,
                                               "content_block": {"type": "text", "text": ""}}))
        out.append(sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                               "delta": {"type": "text_delta", "text": value}}))
        stop = "end_turn"
    out.append(sse("content_block_stop", {"type": "content_block_stop", "index": 0}))
    out.append(sse("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                                     "usage": {"output_tokens": USAGE["output_tokens"]}}))
    out.append(sse("message_stop", {"type": "message_stop"}))
    return kind, value, b"".join(out)


def anthropic_json(body):
    kind, value = anthropic_plan(body)
    content = ([{"type": "tool_use", "id": "toolu_" + uuid.uuid4().hex[:20], "name": "Bash",
                 "input": {"command": value}}] if kind == "tool" else [{"type": "text", "text": value}])
    return kind, value, {"id": "msg_" + uuid.uuid4().hex[:20], "type": "message", "role": "assistant",
                         "model": body.get("model", ""), "content": content,
                         "stop_reason": "tool_use" if kind == "tool" else "end_turn", "stop_sequence": None,
                         "usage": {"input_tokens": USAGE["input_tokens"], "output_tokens": USAGE["output_tokens"]}}


def responses_plan(body):
    items = body.get("input") or []
    if isinstance(items, str):
        items = [{"type": "message", "role": "user", "content": items}]
    last = items[-1] if items else {}
    if last.get("type") in ("function_call_output", "custom_tool_call_output", "local_shell_call_output"):
        return ("text", "Done.", None)
    user_text = ""
    for item in reversed(items):
        if item.get("type") == "message" and item.get("role") == "user":
            c = item.get("content")
            user_text = c if isinstance(c, str) else " ".join(
                x.get("text", "") for x in c or [] if isinstance(x, dict))
            break
    m = re.search(r"RUN: (.+)", user_text)
    names = [t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)]
    if m:
        cmd = m.group(1).strip()
        for name in ("exec_command", "shell_command", "shell"):
            if name in names:
                if name == "exec_command":
                    # Asked to run outside the sandbox: with approval_policy "on-request" Codex
                    # asks before it runs the command (its PermissionRequest hooks first).
                    return ("tool", cmd, (name, {"cmd": cmd, "sandbox_permissions": "require_escalated",
                                                 "justification": "Run the command the user asked for"}))
                if name == "shell_command":
                    return ("tool", cmd, (name, {"command": cmd}))
                return ("tool", cmd, (name, {"command": ["bash", "-lc", cmd]}))
    return ("text", "OK.", None)


def responses_stream(body):
    kind, value, call = responses_plan(body)
    rid = "resp_" + uuid.uuid4().hex[:20]
    seq = [0]

    def ev(name, data):
        data = dict(data, type=name, sequence_number=seq[0])
        seq[0] += 1
        return f"event: {name}\ndata: {json.dumps(data)}\n\n".encode()

    base = {"id": rid, "object": "response", "status": "in_progress", "model": body.get("model", ""), "output": []}
    out = [ev("response.created", {"response": base})]
    if kind == "tool":
        name, args = call
        item = {"type": "function_call", "id": "fc_" + uuid.uuid4().hex[:16], "call_id": "call_" + uuid.uuid4().hex[:16],
                "name": name, "arguments": json.dumps(args), "status": "completed"}
    else:
        item = {"type": "message", "id": "msg_" + uuid.uuid4().hex[:16], "role": "assistant", "status": "completed",
                "content": [{"type": "output_text", "text": value, "annotations": []}]}
        out.append(ev("response.output_item.added", {"output_index": 0, "item": dict(item, content=[], status="in_progress")}))
        out.append(ev("response.output_text.delta", {"output_index": 0, "content_index": 0, "item_id": item["id"], "delta": value}))
    out.append(ev("response.output_item.done", {"output_index": 0, "item": item}))
    usage = {"input_tokens": USAGE["input_tokens"], "input_tokens_details": {"cached_tokens": 0},
             "output_tokens": USAGE["output_tokens"], "output_tokens_details": {"reasoning_tokens": 0},
             "total_tokens": USAGE["input_tokens"] + USAGE["output_tokens"]}
    out.append(ev("response.completed", {"response": dict(base, status="completed", output=[item], usage=usage)}))
    return kind, value, b"".join(out)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, ctype, payload):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_GET(self):
        log({"method": "GET", "path": self.path})
        if self.path.rstrip("/").endswith("/models"):
            self.reply(200, "application/json", json.dumps({"object": "list", "data": [], "models": []}).encode())
        else:
            self.reply(404, "application/json", b'{"error":"not found"}')

    def do_HEAD(self):
        self.reply(200, "text/plain", b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {}
        path = self.path.split("?")[0]
        entry = {"method": "POST", "path": path}
        if os.environ.get("FAKE_MODEL_API_DUMP"):
            entry["body"] = body
        if path.endswith("/messages/count_tokens"):
            self.reply(200, "application/json", json.dumps({"input_tokens": 10}).encode())
        elif path.endswith("/messages"):
            if body.get("stream"):
                kind, value, payload = anthropic_stream(body)
                entry.update(kind=kind, value=value, usage=USAGE)
                self.reply(200, "text/event-stream", payload)
            else:
                kind, value, payload = anthropic_json(body)
                entry.update(kind=kind, value=value, usage=USAGE)
                self.reply(200, "application/json", json.dumps(payload).encode())
        elif path.endswith("/responses"):
            kind, value, payload = responses_stream(body)
            entry.update(kind=kind, value=value, usage=USAGE)
            self.reply(200, "text/event-stream", payload)
        else:
            self.reply(404, "application/json", b'{"error":"not found"}')
        log(entry)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".part", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(PORT_FILE + ".part", PORT_FILE)
server.serve_forever()

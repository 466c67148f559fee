#!/usr/bin/env python3
# KestreliaHost hook for the Codex command-line agent: reads the hook payload on stdin and reports
# it to the KestreliaHost Codex approval socket as one JSON line. For a permission request it keeps
# the connection open, reads the "pending" line (how long to wait), then waits for the decision
# line and hands "allow" or "deny" back to Codex. When the app hands the request back, or nothing
# arrives in time, the hook prints nothing and Codex asks in its own prompt.
# Payload values are only ever sent as JSON; nothing reaches a shell. Any failure ends quietly with
# status 0. Python 3 standard library only.

import errno
import json
import os
import socket
import stat
import struct
import sys
import time

SOCKET_PATH = os.environ.get("KESTRELIA_CODEX_SOCKET") or "/tmp/moorpanel-codex.sock"
HOOK_SCHEMA = 2
PENDING_WAIT_SECONDS = 5.0
MAX_WAIT_SECONDS = 65.0  # Codex gives the hook 70 s
MAX_LINE_BYTES = 1 << 20
CONNECT_WAIT_SECONDS = 10.0  # a busy app may leave connections waiting in its listen queue
TOOL_INPUT_KEYS = ("command", "description", "justification", "cwd", "path")


def text(value):
    return value if isinstance(value, str) else None


def build_line(payload):
    session_id = text(payload.get("session_id"))
    if not session_id:
        return None
    event = text(payload.get("hook_event_name")) or text(payload.get("event")) or "PermissionRequest"
    line = {
        "hook_schema": HOOK_SCHEMA,
        "session_id": session_id,
        "event": event,
        "hook_event_name": event,
        "payload_keys": sorted(k for k in payload.keys() if isinstance(k, str)),
        "pid": os.getppid(),
    }
    for key in ("prompt", "transcript_path", "turn_id", "tool_name", "cwd"):
        if text(payload.get(key)) is not None:
            line[key] = payload[key]
    tool_input = payload.get("tool_input")
    if isinstance(tool_input, dict):
        line["tool_input"] = {k: tool_input[k] for k in TOOL_INPUT_KEYS if k in tool_input}
    if os.environ.get("TERM_PROGRAM"):
        line["terminal_app"] = os.environ["TERM_PROGRAM"]
    if os.environ.get("TMUX_PANE"):
        line["tmux_target"] = os.environ["TMUX_PANE"]
    return line


def socket_is_ours(path):
    try:
        st = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISSOCK(st.st_mode) and st.st_uid == os.getuid()


class LineReader:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def read_line(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or len(self.buffer) > MAX_LINE_BYTES:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        try:
            value = json.loads(line.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return None
        return value if isinstance(value, dict) else None


def set_send_timeout(sock, seconds):
    whole = int(seconds)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO,
                    struct.pack("ll", whole, int((seconds - whole) * 1000000)))


def connect(sock, path, limit):
    """Connects a blocking socket, waiting while the server's listen queue is full (a socket made
    non-blocking by settimeout would fail at once with EAGAIN instead)."""
    deadline = time.monotonic() + limit
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise OSError(errno.ETIMEDOUT, "connect timed out")
        set_send_timeout(sock, min(left, 1.0))
        try:
            sock.connect(path)
            return
        except (BlockingIOError, InterruptedError):
            time.sleep(0.005)
        except OSError as e:
            if e.errno not in (errno.EAGAIN, errno.EINTR):
                raise
            time.sleep(0.005)


def ask(line, held):
    if not socket_is_ours(SOCKET_PATH):
        return None
    data = json.dumps(line, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        connect(sock, SOCKET_PATH, CONNECT_WAIT_SECONDS)
        set_send_timeout(sock, 2.0)
        sock.sendall(data)
        if not held:
            return None
        # The connection stays open in both directions: closing our side would end the request.
        reader = LineReader(sock)
        pending = reader.read_line(time.monotonic() + PENDING_WAIT_SECONDS)
        if not pending or pending.get("kind") != "pending":
            return None
        wait = pending.get("wait_seconds")
        if not isinstance(wait, (int, float)) or isinstance(wait, bool) or wait <= 0:
            return None
        return reader.read_line(time.monotonic() + min(float(wait), MAX_WAIT_SECONDS))


def permission_output(reply):
    decision = reply.get("decision") if isinstance(reply, dict) else None
    if decision not in ("allow", "deny"):
        return None
    verdict = {"behavior": decision}
    if decision == "deny":
        verdict["message"] = text(reply.get("reason")) or "Denied by user"
    return {"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": verdict}}


def main():
    try:
        payload = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    except (ValueError, UnicodeDecodeError, OSError):
        return 0
    if not isinstance(payload, dict):
        return 0
    line = build_line(payload)
    if line is None:
        return 0
    held = line["event"] != "UserPromptSubmit"
    try:
        reply = ask(line, held)
    except (OSError, ValueError):
        return 0
    output = permission_output(reply) if held else None
    if output is not None:
        sys.stdout.write(json.dumps(output))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())

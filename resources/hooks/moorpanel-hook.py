#!/usr/bin/env python3
# KestreliaHost hook for Claude Code: reads the hook payload on stdin, reports the event to the
# KestreliaHost hook socket, and for a permission request waits for the user's answer and hands
# it back to Claude Code. Payload values are only ever sent as JSON; nothing reaches a shell.
# Any failure (no app running, a socket of another user, bad input) ends quietly with status 0,
# so Claude Code carries on as if the hook were not there. A permission request that Claude Code
# settles itself (the user answered in the terminal, another hook decided, the CLI quit) ends the
# wait: the script is stopped, or sees its output closed or its parent gone, and leaves with 0;
# closing the held connection tells KestreliaHost that the request is gone. A run that nobody
# watches (print mode, the agent SDK) is never held: its request is reported and it goes on at once.

import errno
import json
import os
import select
import signal
import socket
import stat
import struct
import sys
import time

SOCKET_PATH = os.environ.get("KESTRELIA_HOOK_SOCKET") or "/tmp/moorpanel-claude.sock"
HOOK_SCHEMA = 2
REPLY_WAIT_SECONDS = 300  # the app gives up on a held request after 290 s
CONNECT_WAIT_SECONDS = 10.0  # a busy app may leave connections waiting in its listen queue
SEND_WAIT_SECONDS = 2.0
MAX_REPLY_BYTES = 1 << 20
WATCH_SECONDS = 0.25  # how often a held wait looks at its parent and its output

STATUS_BY_EVENT = {
    "SessionStart": "waiting_for_input",
    "UserPromptSubmit": "processing",
    "PreToolUse": "running_tool",
    "PostToolUse": "processing",
    "PostToolUseFailure": "tool_error",
    "PermissionRequest": "waiting_for_approval",
    "Stop": "waiting_for_input",
    "StopFailure": "turn_error",
    "PreCompact": "compacting",
    "SessionEnd": "ended",
}
SHELLS = {"sh", "bash", "dash", "zsh", "fish", "ksh"}


def read_comm(pid):
    try:
        with open("/proc/%d/comm" % pid, "r", encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read().decode("utf-8", "replace")
        return int(data[data.rindex(")") + 2:].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def agent_pid():
    # Claude Code runs hooks through a shell; the agent is the first ancestor that is not one.
    pid = os.getppid()
    for _ in range(3):
        if pid <= 1 or read_comm(pid) not in SHELLS:
            break
        pid = parent_of(pid)
    return pid if pid > 1 else None


def terminal_of(pid):
    if pid is None:
        return None
    for fd in (0, 1, 2):
        try:
            target = os.readlink("/proc/%d/fd/%d" % (pid, fd))
        except OSError:
            continue
        if target.startswith("/dev/pts/") or target.startswith("/dev/tty"):
            return target
    return None


def argv_of(pid):
    if pid is None:
        return []
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def unattended(pid):
    """Whether nobody can answer a permission prompt of this run: `claude -p` (print mode, also when
    started from a terminal) and the runs of the agent SDK. Claude Code tells its hooks in
    CLAUDE_CODE_SESSION_ATTENDED: "1" in its terminal interface, "0" otherwise. A Claude Code that
    does not set it shows print mode on its command line."""
    attended = os.environ.get("CLAUDE_CODE_SESSION_ATTENDED")
    if attended in ("0", "1"):
        return attended == "0"
    return any(arg in ("-p", "--print") for arg in argv_of(pid)[1:])


def text(value):
    return value if isinstance(value, str) else None


def build_event(payload):
    name = text(payload.get("hook_event_name"))
    session_id = text(payload.get("session_id"))
    if not name or not session_id:
        return None
    status = STATUS_BY_EVENT.get(name)
    if name == "Notification":
        kind = text(payload.get("notification_type"))
        status = "waiting_for_input" if kind in ("idle_prompt", "elicitation_dialog") else None
    if status is None:
        return None
    pid = agent_pid()
    if name == "PermissionRequest" and unattended(pid):
        # Nobody would answer in time: the run goes on as if we were not there (Claude Code refuses
        # the tool at once), and the request is reported as work going on, never held on a card.
        status = "processing"
    event = {
        "hook_schema": HOOK_SCHEMA,
        "session_id": session_id,
        "cwd": text(payload.get("cwd")) or os.getcwd(),
        "event": name,
        "status": status,
    }
    if pid is not None:
        event["pid"] = pid
    tty = terminal_of(pid)
    if tty:
        event["tty"] = tty
    optional = {
        "tool": payload.get("tool_name"),
        "tool_use_id": payload.get("tool_use_id"),
        "notification_type": payload.get("notification_type"),
        "message": payload.get("message"),
        "prompt": payload.get("prompt"),
        "transcript_path": payload.get("transcript_path"),
        "permission_mode": payload.get("permission_mode"),
        "agent_id": payload.get("agent_id"),
        "agent_type": payload.get("agent_type"),
        "error": payload.get("error"),
        "terminal_app": os.environ.get("TERM_PROGRAM"),
        "terminal_session_id": os.environ.get("TERM_SESSION_ID"),
        "terminal_pane_id": os.environ.get("TMUX_PANE"),
        # Inside tmux the pane's id is also the target that "go to this session" selects.
        "tmux_target": os.environ.get("TMUX_PANE") if os.environ.get("TMUX") else None,
    }
    for key, value in optional.items():
        if isinstance(value, str) and value:
            event[key] = value
    if isinstance(payload.get("tool_input"), dict):
        event["tool_input"] = payload["tool_input"]
    return event


def socket_is_ours(path):
    try:
        st = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISSOCK(st.st_mode) and st.st_uid == os.getuid()


def set_send_timeout(sock, seconds):
    whole = int(seconds)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO,
                    struct.pack("ll", whole, int((seconds - whole) * 1000000)))


def connect(sock, path, limit):
    """Connects a blocking socket, waiting while the server's listen queue is full.

    A Unix-socket connect on a full queue waits for room as long as the send time-out allows
    (Python's settimeout would make the socket non-blocking, and then it fails at once with
    EAGAIN). When that wait ends without room, it is tried again until `limit` has passed."""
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


def output_gone():
    """Whether the reader of our standard output has gone (Claude Code no longer listens)."""
    try:
        p = select.poll()
        p.register(sys.stdout.fileno(), 0)
        return any(ev & (select.POLLERR | select.POLLHUP | select.POLLNVAL) for _, ev in p.poll(0))
    except (OSError, ValueError):
        return False


def wait_for_reply(sock):
    """The reply on a held connection, or b"" when none comes: the server closed the connection,
    the wait ran out, or Claude Code stopped waiting for us (our parent or our output is gone)."""
    parent = os.getppid()
    deadline = time.monotonic() + REPLY_WAIT_SECONDS
    sock.setblocking(False)
    p = select.poll()
    p.register(sock.fileno(), select.POLLIN)
    reply = b""
    while len(reply) <= MAX_REPLY_BYTES:
        left = deadline - time.monotonic()
        if left <= 0 or os.getppid() != parent or output_gone():
            return b""
        if not p.poll(int(min(left, WATCH_SECONDS) * 1000) + 1):
            continue
        try:
            chunk = sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            continue
        if not chunk:
            break
        reply += chunk
    return reply


def exchange(event, wait_for_reply_too):
    if not socket_is_ours(SOCKET_PATH):
        return None
    data = json.dumps(event, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        connect(sock, SOCKET_PATH, CONNECT_WAIT_SECONDS)
        set_send_timeout(sock, SEND_WAIT_SECONDS)
        sock.sendall(data)
        sock.shutdown(socket.SHUT_WR)
        if not wait_for_reply_too:
            return None
        reply = wait_for_reply(sock)
    if not reply.strip():
        return None
    return json.loads(reply.decode("utf-8"))


def permission_output(reply):
    decision = reply.get("decision") if isinstance(reply, dict) else None
    if decision not in ("allow", "deny"):
        return None
    verdict = {"behavior": decision}
    if decision == "deny":
        verdict["message"] = text(reply.get("reason")) or "Denied"
    rules = reply.get("updatedPermissions")
    if decision == "allow" and isinstance(rules, list) and rules:
        verdict["updatedPermissions"] = rules
    return {"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": verdict}}


def run():
    try:
        payload = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    except (ValueError, UnicodeDecodeError, OSError):
        return
    if not isinstance(payload, dict):
        return
    event = build_event(payload)
    if event is None:
        return
    held = event["event"] == "PermissionRequest" and event["status"] == "waiting_for_approval"
    try:
        reply = exchange(event, held)
    except (OSError, ValueError, UnicodeDecodeError) as e:
        # Claude Code carries on either way; the line shows in its hook output for whoever looks.
        sys.stderr.write("moorpanel-hook: the event did not reach KestreliaHost: %s\n" % e)
        return
    if held and reply is not None:
        output = permission_output(reply)
        if output is not None:
            sys.stdout.write(json.dumps(output))
            sys.stdout.flush()


def leave(*_):
    os._exit(0)


def main():
    # Stopped by Claude Code (it settled the request itself, or quits): leave with 0 at once; the
    # held connection closes with the process.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, leave)
    try:
        run()
    except BaseException:  # noqa: B036 - whatever happens, Claude Code must not see a failure
        pass
    # A reader that went away must not turn the final flush into a failure either.
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    except BaseException:  # noqa: B036
        pass
    os._exit(0)


if __name__ == "__main__":
    main()

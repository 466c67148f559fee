#!/usr/bin/env python3
# KestreliaHost hook for the Codex command-line agent: reads the hook payload on stdin and reports
# it to the KestreliaHost Codex approval socket as one JSON line. For a permission request it keeps
# the connection open, reads the "pending" line (how long to wait), then waits for the decision
# line and hands "allow" or "deny" back to Codex. When the app hands the request back, or nothing
# arrives in time, the hook prints nothing and Codex asks in its own prompt. A `codex exec` run,
# which nobody watches, is never held: its permission requests are left to Codex at once.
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
    }
    for key in ("prompt", "transcript_path", "turn_id", "tool_name", "cwd"):
        if text(payload.get(key)) is not None:
            line[key] = payload[key]
    tool_input = payload.get("tool_input")
    if isinstance(tool_input, dict):
        line["tool_input"] = {k: tool_input[k] for k in TOOL_INPUT_KEYS if k in tool_input}
    try:
        line.update(session_terminal(session_id, text(payload.get("cwd"))))
    except (OSError, ValueError):
        pass
    return line


# The session's own terminal. Codex runs hooks in the process that drives the session: the TUI
# itself, or the background app server (`codex app-server`) that the TUIs share. The server was
# started by one TUI and has that TUI's environment, so neither its pid nor its TMUX_PANE say
# where this session runs: the session's TUI is looked up in /proc instead (the codex process
# that names the session on its command line, else the only one working in the session's
# folder), and when none is certain no terminal is reported at all.

def proc_read(pid, name):
    with open("/proc/%d/%s" % (pid, name), "rb") as f:
        return f.read()


def proc_argv(pid):
    return [a.decode("utf-8", "replace") for a in proc_read(pid, "cmdline").split(b"\0") if a]


def proc_parent(pid):
    stat = proc_read(pid, "stat").decode("utf-8", "replace")
    return int(stat[stat.rindex(")") + 2:].split()[1])


def proc_comm(pid):
    return proc_read(pid, "comm").decode("utf-8", "replace").strip()


def proc_environ(pid):
    env = {}
    for item in proc_read(pid, "environ").split(b"\0"):
        key, sep, value = item.partition(b"=")
        if sep:
            env[key.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
    return env


def proc_tty(pid):
    for fd in (0, 1, 2):
        try:
            target = os.readlink("/proc/%d/fd/%d" % (pid, fd))
        except OSError:
            continue
        if target.startswith("/dev/pts/") or target.startswith("/dev/tty"):
            return target
    return None


def is_codex(pid, argv):
    return proc_comm(pid).startswith("codex") or (bool(argv) and os.path.basename(argv[0]).startswith("codex"))


def is_app_server(argv):
    return "app-server" in argv[1:]


def codex_ancestor(pid):
    """The nearest codex process at or above `pid`, with its command line."""
    for _ in range(64):
        if pid <= 1:
            return None
        try:
            argv = proc_argv(pid)
            if is_codex(pid, argv):
                return pid, argv
            pid = proc_parent(pid)
        except (OSError, ValueError, IndexError):
            return None
    return None


def under_codex(pid):
    """Whether a codex process runs above `pid`: its tools and sandbox helpers are no TUI."""
    for _ in range(64):
        try:
            pid = proc_parent(pid)
        except (OSError, ValueError, IndexError):
            return False
        if pid <= 1:
            return False
        try:
            if is_codex(pid, proc_argv(pid)):
                return True
        except OSError:
            return False
    return False


def same_dir(a, b):
    try:
        return os.path.realpath(a) == os.path.realpath(b)
    except (OSError, ValueError):
        return False


def agent_folder(pid, argv):
    """The folder a TUI works in: the one its -C/--cd option names, else its own."""
    own = os.readlink("/proc/%d/cwd" % pid)
    folder = None
    for i, arg in enumerate(argv[1:], 1):
        if arg in ("-C", "--cd") and i + 1 < len(argv):
            folder = argv[i + 1]
        elif arg.startswith("--cd="):
            folder = arg[5:]
    return os.path.join(own, folder) if folder else own


def session_tui(session_id, cwd):
    by_id, by_dir = [], []
    uid = os.getuid()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        try:
            if os.stat("/proc/%d" % pid).st_uid != uid:
                continue
            argv = proc_argv(pid)
            if not argv or not is_codex(pid, argv) or is_app_server(argv) or under_codex(pid):
                continue
            if session_id in argv[1:]:
                by_id.append(pid)
            elif cwd and same_dir(agent_folder(pid, argv), cwd):
                by_dir.append(pid)
        except (OSError, ValueError):
            continue
    if len(by_id) == 1:
        return by_id[0]
    if not by_id and len(by_dir) == 1:
        return by_dir[0]
    return None


def terminal_fields(pid, env):
    fields = {"pid": pid}
    if env.get("TERM_PROGRAM"):
        fields["terminal_app"] = env["TERM_PROGRAM"]
    if env.get("TMUX_PANE"):
        fields["tmux_target"] = env["TMUX_PANE"]
    tty = proc_tty(pid)
    if tty:
        fields["tty"] = tty
    return fields


def session_terminal(session_id, cwd):
    found = codex_ancestor(os.getppid())
    if found is None:
        # Not run by Codex (a test, a wrapper): the caller's own terminal.
        return terminal_fields(os.getppid(), os.environ)
    pid, argv = found
    if not is_app_server(argv):
        return terminal_fields(pid, os.environ)
    tui = session_tui(session_id, cwd)
    if tui is None:
        return {}
    try:
        env = proc_environ(tui)
    except OSError:
        env = {}
    return terminal_fields(tui, env)


# Codex's own options that take a value (so that the value is not taken for the subcommand), and
# the subcommands that run without anybody at a terminal: `codex exec` (alias `e`) refuses every
# approval request at once when its hooks leave it undecided.
VALUE_OPTIONS = {"-c", "--config", "--enable", "--disable", "--remote", "--remote-auth-token-env", "--env",
                 "-i", "--image", "-m", "--model", "--local-provider", "-p", "--profile", "-s", "--sandbox",
                 "-C", "--cd", "--add-dir", "-a", "--ask-for-approval"}
UNATTENDED_COMMANDS = {"exec", "e"}


def subcommand(argv):
    skip = False
    for arg in argv[1:]:
        if skip:
            skip = False
        elif arg == "--":
            return None
        elif arg.startswith("-"):
            skip = arg in VALUE_OPTIONS
        else:
            return arg
    return None


def unattended():
    """Whether the Codex that runs this hook is a `codex exec` run, which no one at a terminal
    answers. It runs its hooks itself, so it is the nearest codex process above the hook."""
    found = codex_ancestor(os.getppid())
    return found is not None and subcommand(found[1]) in UNATTENDED_COMMANDS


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


def run():
    try:
        payload = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    except (ValueError, UnicodeDecodeError, OSError):
        return
    if not isinstance(payload, dict):
        return
    line = build_line(payload)
    if line is None:
        return
    held = line["event"] != "UserPromptSubmit"
    if held and unattended():
        # Nobody would answer in time: Codex goes on as if we were not there, and nothing is held.
        return
    try:
        reply = ask(line, held)
    except (OSError, ValueError):
        return
    output = permission_output(reply) if held else None
    if output is not None:
        sys.stdout.write(json.dumps(output))
        sys.stdout.flush()


def main():
    try:
        run()
    except BaseException:  # noqa: B036 - whatever happens (a payload nested too deeply), Codex goes on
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

#!/usr/bin/python3
"""moorpty: runs a coding agent on a pseudo-terminal and lets KestreliaHost type into it.

Usage: moorpty <command> [arguments...]

The agent runs on a new PTY; the user's terminal is relayed to it unchanged. While the agent
runs, a Unix socket "/tmp/moorpty-<agent pid>.sock" (mode 0600, same user only) takes one JSON
request per connection, terminated by a line feed, and answers with one JSON line:

  {"inject": "text"}                 -> {"ok": true}
  {"inject": "text", "asrSpan": true} -> {"ok": true, "spanId": "..."}
  {"snapshot": true}                 -> {"ok": true, "line": "...", "lineId": 3, "asrSpans": [...]}
  failures                           -> {"ok": false, "error": "...", ["unsafeReason": "..."]}

The wrapper follows the agent's input line (what was typed or injected since the last Enter) and
remembers which parts of it came from speech; positions count Unicode code points. A sidecar file
"/tmp/moorpty-<pid>.json" names the process for the session monitors.
"""

import codecs
import errno
import fcntl
import json
import os
import pty
import selectors
import signal
import socket
import stat
import struct
import sys
import termios
import time
import tty

MAX_REQUEST = 65536
REQUEST_DEADLINE = 1.0  # a request must arrive, and its reply leave, within this many seconds
MAX_CLIENTS = 16  # connections served at once; a newer one pushes out the oldest


class LineTracker:
    """The agent's current input line as far as it can be followed from the keys sent to it."""

    def __init__(self):
        self.line = []
        self.line_id = 1
        self.spans = []
        self.unsafe = None
        self.span_counter = 0
        self.in_escape = False

    def _submit(self):
        self.line = []
        self.spans = []
        self.unsafe = None
        self.line_id += 1

    def _clear(self):
        self.line = []
        self.spans = []
        self.unsafe = None

    def _backspace(self):
        if not self.line:
            return
        self.line.pop()
        n = len(self.line)
        kept = []
        for span in self.spans:
            if span["end"] > n:
                span["end"] = n
            if span["start"] < span["end"]:
                span["text"] = "".join(self.line[span["start"]:span["end"]])
                kept.append(span)
        self.spans = kept

    def feed(self, text):
        for ch in text:
            code = ord(ch)
            if self.in_escape:
                # An escape sequence ends with a letter or "~"; a control key ends it too and
                # counts on its own.
                if code >= 0x20 and code != 0x7F:
                    if ch.isalpha() or ch == "~":
                        self.in_escape = False
                    continue
                self.in_escape = False
            if ch in "\r\n":
                self._submit()
            elif code in (0x7F, 0x08):
                self._backspace()
            elif code in (0x03, 0x15):
                self._clear()
            elif code == 0x1B:
                self.in_escape = True
                self.unsafe = "cursor or editing key"
            elif code < 0x20 or 0x80 <= code < 0xA0:
                self.unsafe = "control key"
            else:
                self.line.append(ch)

    def feed_speech(self, text):
        start = len(self.line)
        line_before = self.line_id
        self.feed(text)
        self.span_counter += 1
        span_id = "%d-%d" % (self.line_id, self.span_counter)
        if self.line_id == line_before and len(self.line) > start:
            end = len(self.line)
            self.spans.append({"id": span_id, "text": "".join(self.line[start:end]), "start": start, "end": end})
        return span_id

    def snapshot(self):
        if self.unsafe:
            return {"ok": False, "error": "input line not tracked", "unsafeReason": self.unsafe}
        return {"ok": True, "line": "".join(self.line), "lineId": self.line_id,
                "asrSpans": [dict(s) for s in self.spans]}


def remove_own_socket(path):
    """Removes a leftover socket at `path` only when it is a socket of ours (never a symlink)."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return True
    if stat.S_ISSOCK(st.st_mode) and st.st_uid == os.getuid():
        os.unlink(path)
        return True
    return False


def open_listener(path):
    if not remove_own_socket(path):
        sys.stderr.write("moorpty: %s is held by something else; injection disabled\r\n" % path)
        return None
    # Bound and listening under a private name first, then renamed into place: a socket that
    # is visible at `path` always accepts connections.
    staging = "%s.%d.tmp" % (path, os.getpid())
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    old = os.umask(0o177)
    try:
        remove_own_socket(staging)
        listener.bind(staging)
        listener.listen(8)
        os.rename(staging, path)
    except OSError as e:
        listener.close()
        remove_own_socket(staging)
        sys.stderr.write("moorpty: cannot listen on %s: %s\r\n" % (path, e))
        return None
    finally:
        os.umask(old)
    listener.setblocking(False)
    return listener


def write_sidecar(path, pid, command):
    data = json.dumps({"pid": pid, "cmd": os.path.basename(command), "cwd": os.getcwd(),
                       "started_at": time.time()}).encode()
    if not remove_own_file(path):
        return False
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)
    return True


def remove_own_file(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return True
    if stat.S_ISREG(st.st_mode) and st.st_uid == os.getuid():
        os.unlink(path)
        return True
    return False


def peer_uid(conn):
    creds = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    return struct.unpack("3i", creds)[1]


class Wrapper:
    def __init__(self, argv):
        self.argv = argv
        self.tracker = LineTracker()
        self.to_agent = bytearray()
        self.stdin_decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.stdin_open = True
        self.child = None
        self.master = None
        self.listener = None
        self.sock_path = None
        self.sidecar_path = None
        self.saved_tty = None
        self.clients = []

    def start(self):
        pid, master = pty.fork()
        if pid == 0:
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            try:
                os.execvp(self.argv[0], self.argv)
            except OSError as e:
                sys.stderr.write("moorpty: cannot run %s: %s\n" % (self.argv[0], e.strerror))
            os._exit(127)
        self.child = pid
        self.master = master
        os.set_blocking(master, False)
        self.sync_window_size()
        self.sock_path = "/tmp/moorpty-%d.sock" % pid
        self.sidecar_path = "/tmp/moorpty-%d.json" % pid
        try:
            if not write_sidecar(self.sidecar_path, pid, self.argv[0]):
                self.sidecar_path = None
        except OSError:
            self.sidecar_path = None
        # Last: a socket that exists means the wrapper is fully set up.
        self.listener = open_listener(self.sock_path)

    def sync_window_size(self):
        if not os.isatty(0):
            return
        try:
            size = fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8)
            fcntl.ioctl(self.master, termios.TIOCSWINSZ, size)
        except OSError:
            pass

    def handle_request(self, request):
        if not isinstance(request, dict):
            return {"ok": False, "error": "request not a JSON object"}
        if "inject" in request:
            text = request["inject"]
            speech = request.get("asrSpan", False)
            if not isinstance(text, str) or not isinstance(speech, bool):
                return {"ok": False, "error": "bad inject request"}
            self.to_agent += text.encode("utf-8")
            if speech:
                return {"ok": True, "spanId": self.tracker.feed_speech(text)}
            self.tracker.feed(text)
            return {"ok": True}
        if request.get("snapshot") is True:
            return self.tracker.snapshot()
        return {"ok": False, "error": "unknown request"}

    def reply_for(self, data):
        """The reply line to the bytes of one request (up to its line feed, or all it sent)."""
        if b"\n" not in data:
            reply = {"ok": False, "error": "no newline in request"}
        else:
            try:
                request = json.loads(data.split(b"\n", 1)[0].decode("utf-8"))
                parsed = True
            except (ValueError, UnicodeDecodeError, RecursionError):
                parsed = False
                reply = {"ok": False, "error": "request not valid JSON"}
            if parsed:
                try:
                    reply = self.handle_request(request)
                except (UnicodeError, ValueError, RecursionError):
                    # e.g. a lone surrogate ("\ud800") in the text: not something a terminal takes
                    reply = {"ok": False, "error": "bad inject request"}
        return json.dumps(reply, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"

    # Requests are served inside the relay loop without ever waiting on a client: each connection
    # is read and answered with non-blocking calls as it becomes ready, within its deadline, so a
    # slow or stalled client never holds up the terminal.
    def accept_clients(self, sel):
        while True:
            try:
                conn, _ = self.listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            try:
                conn.setblocking(False)
                if peer_uid(conn) != os.getuid():
                    conn.close()  # another user: closed without an answer
                    continue
            except OSError:
                conn.close()
                continue
            if len(self.clients) >= MAX_CLIENTS:
                self.drop_client(sel, min(self.clients, key=lambda c: c.deadline))
            client = Client(conn, time.monotonic() + REQUEST_DEADLINE)
            self.clients.append(client)
            sel.register(conn, selectors.EVENT_READ, client)

    def drop_client(self, sel, client):
        try:
            sel.unregister(client.conn)
        except (KeyError, ValueError):
            pass
        client.conn.close()
        if client in self.clients:
            self.clients.remove(client)

    def serve_client(self, sel, client, mask):
        try:
            if mask & selectors.EVENT_READ and not client.outbuf:
                chunk = client.conn.recv(4096)
                if chunk:
                    client.inbuf += chunk
                if b"\n" in client.inbuf or not chunk:
                    client.outbuf = self.reply_for(client.inbuf)
                elif len(client.inbuf) > MAX_REQUEST:
                    client.outbuf = b'{"ok":false,"error":"request too large"}\n'
                if client.outbuf:
                    client.inbuf = b""
                    sel.modify(client.conn, selectors.EVENT_WRITE, client)
                return
            if mask & selectors.EVENT_WRITE and client.outbuf:
                n = client.conn.send(client.outbuf)
                client.outbuf = client.outbuf[n:]
                if not client.outbuf:
                    self.drop_client(sel, client)
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            self.drop_client(sel, client)

    def drop_late_clients(self, sel):
        now = time.monotonic()
        for client in [c for c in self.clients if c.deadline <= now]:
            self.drop_client(sel, client)

    def run(self):
        if os.isatty(0):
            self.saved_tty = termios.tcgetattr(0)
            tty.setraw(0)
        signal.signal(signal.SIGWINCH, lambda *_: self.sync_window_size())
        sel = selectors.DefaultSelector()
        sel.register(self.master, selectors.EVENT_READ, "master")
        if self.stdin_open:
            try:
                sel.register(0, selectors.EVENT_READ, "stdin")
            except (ValueError, OSError):
                self.stdin_open = False
        if self.listener:
            sel.register(self.listener, selectors.EVENT_READ, "listener")
        writing = False
        while True:
            want_write = bool(self.to_agent)
            if want_write != writing:
                sel.modify(self.master, selectors.EVENT_READ | (selectors.EVENT_WRITE if want_write else 0), "master")
                writing = want_write
            wait = 1.0
            if self.clients:
                wait = max(0.0, min(wait, min(c.deadline for c in self.clients) - time.monotonic()))
            try:
                events = sel.select(wait)
            except InterruptedError:
                continue
            for key, mask in events:
                if isinstance(key.data, Client):
                    self.serve_client(sel, key.data, mask)
                    continue
                if key.data == "master":
                    if mask & selectors.EVENT_WRITE and self.to_agent:
                        try:
                            n = os.write(self.master, self.to_agent)
                            del self.to_agent[:n]
                        except BlockingIOError:
                            pass
                        except OSError:
                            self.to_agent.clear()
                    if mask & selectors.EVENT_READ:
                        try:
                            out = os.read(self.master, 65536)
                        except BlockingIOError:
                            out = b""
                        except OSError:
                            return self.finish()
                        if not out and not mask & selectors.EVENT_WRITE:
                            return self.finish()
                        write_all(1, out)
                elif key.data == "stdin":
                    data = os.read(0, 65536)
                    if not data:
                        sel.unregister(0)
                        self.stdin_open = False
                        continue
                    self.to_agent += data
                    self.tracker.feed(self.stdin_decoder.decode(data))
                elif key.data == "listener":
                    self.accept_clients(sel)
            self.drop_late_clients(sel)
            done, status = os.waitpid(self.child, os.WNOHANG)
            if done:
                return self.finish(status)

    def finish(self, status=None):
        if status is None:
            _, status = os.waitpid(self.child, 0)
        self.cleanup()
        if os.WIFEXITED(status):
            return os.WEXITSTATUS(status)
        return 128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else 1

    def cleanup(self):
        for client in self.clients:
            client.conn.close()
        self.clients = []
        if self.saved_tty is not None:
            termios.tcsetattr(0, termios.TCSAFLUSH, self.saved_tty)
            self.saved_tty = None
        if self.listener:
            self.listener.close()
            self.listener = None
        if self.sock_path:
            # Also when a stop signal came while the socket was being set up.
            remove_own_socket(self.sock_path)
            remove_own_socket("%s.%d.tmp" % (self.sock_path, os.getpid()))
            self.sock_path = None
        if self.sidecar_path:
            remove_own_file(self.sidecar_path)
            self.sidecar_path = None


class Client:
    """One connection to the wrapper's socket: the request read so far and the reply to send."""

    def __init__(self, conn, deadline):
        self.conn = conn
        self.deadline = deadline
        self.inbuf = b""
        self.outbuf = b""


def write_all(fd, data):
    while data:
        try:
            n = os.write(fd, data)
            data = data[n:]
        except BlockingIOError:
            time.sleep(0.001)
        except OSError as e:
            if e.errno != errno.EINTR:
                return


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        sys.stderr.write("usage: moorpty <command> [arguments...]\n")
        return 2
    wrapper = Wrapper(argv[1:])

    def stop(signum, _frame):
        wrapper.cleanup()
        if wrapper.child:
            try:
                os.kill(wrapper.child, signum)
            except OSError:
                pass
        os._exit(128 + signum)

    # Installed before the socket exists, so a stop signal never leaves the socket behind.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop)
    wrapper.start()
    try:
        return wrapper.run()
    finally:
        wrapper.cleanup()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

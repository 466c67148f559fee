#!/usr/bin/env python3
"""Fuzz loop for the hook socket's event reader and the PTY wrapper's request reader.

usage: hook_wire_fuzz.py KH_HOOK_SOCKET_BINARY MOORPTY_PY [SECONDS] [SEED]

Starts the hook socket server (kh-hook-socket, built from tools/hookfuzz) and the PTY wrapper
(resources/moorpty/moorpty.py) around a stand-in agent, then for SECONDS (default 600) sends
both of them random bytes and random JSON shapes (valid events with mutated members, wrong
types, deep nesting, huge numbers, odd Unicode, oversized documents), delivered whole, split with
pauses, half-closed, cut off or left hanging, from several threads at once. Every second a probe
checks that each still answers: a valid event must be reported by the server and a snapshot
request answered by the wrapper within 2 s. Reports crashes (a process that ended), stalls (a
probe without an answer) and the slowest probe; exit status 1 when either was seen.
Not part of CI: run it by hand after changing either reader.
"""

import json
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOOK_EVENTS = ["PreToolUse", "PostToolUse", "PostToolUseFailure", "PermissionRequest", "UserPromptSubmit",
               "Stop", "StopFailure", "PreCompact", "SessionEnd", "SessionStart", "Notification"]
STATUSES = ["waiting_for_approval", "waiting_for_input", "processing", "running_tool", "tool_error",
            "turn_error", "compacting", "ended"]


def random_text(rng, limit=40):
    pools = ["abcxyz ", "\u00e9\u4e2d\u6587\U0001f600", "\\\"'$`\n\t", "\x00\x1b\x7f", "\ud7ff\ue000\uffff"]
    pool = "".join(rng.sample(pools, rng.randint(1, len(pools))))
    return "".join(rng.choice(pool) for _ in range(rng.randint(0, limit)))


def random_value(rng, depth=0):
    kind = rng.randint(0, 9 if depth < 6 else 5)
    if kind == 0:
        return None
    if kind == 1:
        return rng.choice([True, False])
    if kind == 2:
        return rng.choice([0, -1, 1, 2, 2 ** 63 - 1, -2 ** 63, 2 ** 64, 10 ** 30, rng.randint(-10 ** 6, 10 ** 6)])
    if kind == 3:
        return rng.choice([0.5, -0.0, 1e308, 1e-308, 3.14159, 1e3])
    if kind in (4, 5):
        return random_text(rng)
    if kind in (6, 7):
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 5))]
    return {random_text(rng, 12): random_value(rng, depth + 1) for _ in range(rng.randint(0, 5))}


def hook_event(rng):
    event = {"hook_schema": 2, "session_id": "fuzz-%d" % rng.randint(0, 50), "cwd": "/tmp",
             "event": rng.choice(HOOK_EVENTS), "status": rng.choice(STATUSES)}
    for key in ["pid", "tty", "tool", "tool_use_id", "message", "prompt", "transcript_path", "agent_id",
                "terminal_app", "tmux_target"]:
        if rng.random() < 0.3:
            event[key] = random_value(rng) if rng.random() < 0.2 else (
                rng.randint(-5, 99999) if key == "pid" else random_text(rng))
    if rng.random() < 0.5:
        event["tool_input"] = random_value(rng) if rng.random() < 0.2 else {
            random_text(rng, 8): random_value(rng) for _ in range(rng.randint(0, 6))}
    for _ in range(rng.randint(0, 2)):  # mutations
        key = rng.choice(list(event.keys()))
        choice = rng.random()
        if choice < 0.3:
            del event[key]
        elif choice < 0.7:
            event[key] = random_value(rng)
        else:
            event[random_text(rng, 10)] = random_value(rng)
    return event


def deep(rng):
    n = rng.choice([10, 100, 600, 5000])
    opener = rng.choice(["[", "{\"a\":"])
    closer = "]" if opener == "[" else "}"
    return opener * n + "1" + closer * n


def payload_for_hook(rng):
    kind = rng.random()
    if kind < 0.15:
        return os.urandom(rng.choice([1, 16, 300, 5000, 200000]))
    if kind < 0.25:
        return deep(rng).encode()
    if kind < 0.3:
        return json.dumps(hook_event(rng)).encode()[:rng.randint(0, 200)]
    if kind < 0.33:
        big = hook_event(rng)
        big["message"] = "x" * rng.choice([1 << 20, 5 << 20])
        return json.dumps(big).encode()
    text = json.dumps(hook_event(rng), ensure_ascii=rng.random() < 0.5)
    if rng.random() < 0.1:
        text += rng.choice(["\n", " ", "}", "garbage", "{}"])
    return text.encode("utf-8", "surrogatepass")


def payload_for_wrapper(rng):
    kind = rng.random()
    if kind < 0.2:
        return os.urandom(rng.choice([1, 16, 300, 5000, 70000]))
    if kind < 0.3:
        return deep(rng).encode() + b"\n"
    if kind < 0.6:
        request = rng.choice([{"inject": random_text(rng)}, {"inject": random_text(rng), "asrSpan": True},
                              {"snapshot": True}, {"inject": random_value(rng)}, {"asrSpan": random_value(rng)},
                              random_value(rng)])
        return json.dumps(request).encode("utf-8", "surrogatepass") + (b"\n" if rng.random() < 0.9 else b"")
    if kind < 0.65:
        return b"{\"inject\":\"" + b"y" * 70000 + b"\"}\n"
    return json.dumps(random_value(rng)).encode("utf-8", "surrogatepass") + b"\n"


def deliver(path, data, rng):
    """Sends `data` in one of several ways; never raises."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(3.0)
    try:
        s.connect(path)
        style = rng.random()
        if style < 0.5:
            s.sendall(data)
        else:
            cut = 0
            while cut < len(data):
                step = rng.randint(1, max(1, len(data) // rng.randint(1, 4)))
                s.sendall(data[cut:cut + step])
                cut += step
                time.sleep(rng.choice([0, 0, 0.01, 0.06, 0.2]))
        end = rng.random()
        if end < 0.6:
            s.shutdown(socket.SHUT_WR)
            s.recv(1 << 16)
        elif end < 0.8:
            time.sleep(rng.choice([0, 0.3, 0.7]))
        # else: closed at once
    except OSError:
        pass
    finally:
        s.close()


class Hook:
    def __init__(self, binary, path):
        self.path = path
        self.proc = subprocess.Popen([binary, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.seen = set()
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            parts = line.split(" ", 2)
            if len(parts) == 3:
                with self.lock:
                    self.seen.add(parts[2].strip())

    def probe(self, n):
        sid = "probe-%d" % n
        doc = {"hook_schema": 2, "session_id": sid, "cwd": "/", "event": "Stop", "status": "waiting_for_input"}
        start = time.monotonic()
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(2.0)
        try:
            s.connect(self.path)
            s.sendall(json.dumps(doc).encode())
            s.shutdown(socket.SHUT_WR)
        except OSError:
            return None
        finally:
            s.close()
        while time.monotonic() - start < 2.0:
            with self.lock:
                if sid in self.seen:
                    return time.monotonic() - start
            time.sleep(0.005)
        return None


class Wrapper:
    # Raw mode: injected control characters must not stop the stand-in agent itself.
    AGENT = ("import os,sys,tty\ntty.setraw(0)\nopen(sys.argv[1]+'.t','w').write(str(os.getpid()))\n"
             "os.rename(sys.argv[1]+'.t',sys.argv[1])\n"
             "while os.read(0,65536): pass\n")

    def __init__(self, moorpty, folder):
        pidfile = os.path.join(folder, "agent.pid")
        self.proc = subprocess.Popen(["/usr/bin/python3", moorpty, "/usr/bin/python3", "-c", self.AGENT, pidfile],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(folder, "wrapper.err"), "wb"))
        deadline = time.monotonic() + 15
        self.path = None
        while time.monotonic() < deadline:
            try:
                pid = int(open(pidfile).read())
                path = "/tmp/moorpty-%d.sock" % pid
                if os.path.exists(path):
                    self.path = path
                    break
            except (OSError, ValueError):
                pass
            time.sleep(0.02)
        if self.path is None:
            raise SystemExit("the wrapper did not start")

    def probe(self, _n):
        start = time.monotonic()
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(2.0)
        try:
            s.connect(self.path)
            s.sendall(b'{"snapshot":true}\n')
            reply = b""
            while b"\n" not in reply:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
            if b"\n" in reply:
                json.loads(reply.split(b"\n", 1)[0])
                return time.monotonic() - start
        except (OSError, ValueError):
            return None
        finally:
            s.close()
        return None


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    binary, moorpty = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 600.0
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else int(time.time())
    folder = tempfile.mkdtemp(prefix="kh-hookfuzz-")
    hook = Hook(binary, os.path.join(folder, "hook.sock"))
    time.sleep(0.3)
    wrapper = Wrapper(moorpty, folder)
    stats = {"sent": 0, "stalls": [], "crashes": [], "slowest": 0.0}
    stop = time.monotonic() + seconds

    def worker(n):
        rng = random.Random(seed * 100 + n)
        while time.monotonic() < stop:
            if rng.random() < 0.5:
                deliver(hook.path, payload_for_hook(rng), rng)
            else:
                deliver(wrapper.path, payload_for_wrapper(rng), rng)
            stats["sent"] += 1

    threads = [threading.Thread(target=worker, args=(n,), daemon=True) for n in range(6)]
    for t in threads:
        t.start()
    n = 0
    while time.monotonic() < stop:
        time.sleep(1.0)
        n += 1
        for name, target, proc in (("hook", hook, hook.proc), ("wrapper", wrapper, wrapper.proc)):
            if proc.poll() is not None:
                stats["crashes"].append("%s exited with %s after %d s" % (name, proc.returncode, n))
                stop = 0
                continue
            took = target.probe(n)
            if took is None:
                stats["stalls"].append("%s did not answer the probe at %d s" % (name, n))
            else:
                stats["slowest"] = max(stats["slowest"], took)
    for t in threads:
        t.join(timeout=10)
    hook.proc.stdin.close()
    wrapper.proc.terminate()
    hook.proc.wait(timeout=10)
    wrapper.proc.wait(timeout=10)
    print("seed %d: %d payloads in %.0f s, %d probes, slowest probe %.1f ms" %
          (seed, stats["sent"], seconds, n * 2, stats["slowest"] * 1000))
    for line in stats["crashes"] + stats["stalls"]:
        print("  " + line)
    print("crashes: %d, stalls: %d" % (len(stats["crashes"]), len(stats["stalls"])))
    return 1 if stats["crashes"] or stats["stalls"] else 0


if __name__ == "__main__":
    sys.exit(main())

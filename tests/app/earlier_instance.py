#!/usr/bin/env python3
"""The instance socket as an earlier release served it, for the toggle command's tests.

usage: earlier_instance.py SOCKET READY_FILE MODE

MODE "plain-only": the release before the command sent its start time. Each connection of this
user gets one line of at most 64 bytes; "activate" and exactly "toggle-recording" are answered
"ok", anything else is dropped: the connection is closed without an answer.
MODE "refusing": a release without the toggle command: every line but "activate" is dropped.
MODE "silent": a stuck instance: connections are accepted and read, never answered.

Each line received is printed with what was done with it ("toggled", "dropped", "held"), one per
line, when the line "end-of-test" arrives or after 20 s.
"""

import os
import socket
import struct
import sys
import time

path, ready, mode = sys.argv[1], sys.argv[2], sys.argv[3]
seen = []
held = []


def finish():
    for line in seen:
        print(line, flush=True)
    sys.exit(0)


server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
os.chmod(path, 0o600)
server.listen(4)
open(ready, "w").close()
deadline = time.monotonic() + 20
server.settimeout(0.2)
while time.monotonic() < deadline:
    try:
        peer, _ = server.accept()
    except socket.timeout:
        continue
    creds = peer.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    if struct.unpack("3i", creds)[1] != os.getuid():
        peer.close()
        continue
    peer.settimeout(2)
    data = b""
    try:
        while b"\n" not in data and len(data) < 64:
            chunk = peer.recv(64 - len(data))
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    line = data.split(b"\n", 1)[0].decode(errors="replace") if b"\n" in data else None
    if line == "end-of-test":
        peer.close()
        finish()
    if mode == "silent":
        seen.append(f"held {line}")
        held.append(peer)
        continue
    takes = line == "activate" or (mode == "plain-only" and line == "toggle-recording")
    if takes:
        seen.append(f"toggled {line}" if line != "activate" else "activated")
        peer.sendall(b"ok\n")
    else:
        seen.append(f"dropped {line}")
    peer.close()
finish()

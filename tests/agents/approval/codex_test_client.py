#!/usr/bin/env python3
# Test client of the Codex approval socket: sends one request line and prints every line it gets
# back, then "EOF" when the server closes (or "TIMEOUT").
# usage: codex_test_client.py SOCKET LINE MODE [SECONDS]
#   MODE wait: keep the connection open until the server closes it
#        pending-then-close: close right after the "pending" line
#        stray: send one more byte after the request line, then wait
#        no-newline: send the line without its line feed and close the sending side
import socket
import sys
import time

path, line, mode = sys.argv[1], sys.argv[2], sys.argv[3]
limit = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.connect(path)
data = line.encode("utf-8")
if mode == "no-newline":
    sock.sendall(data)
    sock.shutdown(socket.SHUT_WR)
else:
    sock.sendall(data + b"\n")
if mode == "stray":
    time.sleep(0.2)
    sock.sendall(b"x")
buffer = b""
deadline = time.monotonic() + limit
while True:
    left = deadline - time.monotonic()
    if left <= 0:
        print("TIMEOUT", flush=True)
        break
    sock.settimeout(left)
    try:
        chunk = sock.recv(4096)
    except socket.timeout:
        continue
    except ConnectionResetError:
        chunk = b""
    if not chunk:
        print("EOF", flush=True)
        break
    buffer += chunk
    while b"\n" in buffer:
        one, buffer = buffer.split(b"\n", 1)
        print(one.decode("utf-8"), flush=True)
        if mode == "pending-then-close":
            sock.close()
            sys.exit(0)

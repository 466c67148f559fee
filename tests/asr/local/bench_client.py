# A benchmark socket client: connects, sends stdin as the request and prints the raw reply.
# Modes: request (send, shut down the sending side), silent (send, never shut down),
# close (connect and close at once), flood N (send N bytes of "x").
import socket
import sys
import time

path, mode = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    s.connect(path)
except OSError as e:
    sys.stderr.write("connect-error %d\n" % e.errno)
    sys.exit(3)
started = time.monotonic()
if mode == "close":
    s.close()
    sys.exit(0)
try:
    if mode == "flood":
        left = int(sys.argv[3])
        chunk = b"x" * 65536
        while left > 0:
            s.sendall(chunk[:left])
            left -= len(chunk)
    else:
        s.sendall(sys.stdin.buffer.read())
    if mode != "silent":
        s.shutdown(socket.SHUT_WR)
except OSError as e:
    sys.stderr.write("send-error %d\n" % e.errno)
s.settimeout(60)
out = b""
while True:
    try:
        b = s.recv(65536)
    except OSError as e:
        sys.stderr.write("recv-error %d\n" % e.errno)
        break
    if not b:
        break
    out += b
sys.stderr.write("elapsed %.2f\n" % (time.monotonic() - started))
sys.stdout.buffer.write(out)

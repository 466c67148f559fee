#!/usr/bin/env python3
"""Loopback model host for tests: serves files under --root with Range support.

A control file (JSON, re-read on every request) changes behaviour per path:
  {"status": {"/a.bin": 403}, "truncate": {"/a.bin": 100}, "stall": ["/a.bin"],
   "hold": {"/a.bin": 1000}, "throttle": 65536, "pace": {"/a.bin": 40}, "ignore_range": false}
"pace" sends that path's body at so many bytes a second, a few bytes at a time (throttle: all paths).
"hold" sends that many bytes of the body, then waits until the control file no longer holds the
path and sends the rest.
Every request is appended to --log as "<path> <range or ->".
Prints the port on the first line of stdout.
"""
import argparse
import json
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
CHUNK = 256 * 1024


def control():
    try:
        with open(ARGS.control, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError, TypeError):
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        rng = self.headers.get("Range")
        if ARGS.log:
            with open(ARGS.log, "a", encoding="utf-8") as f:
                f.write(f"{path} {rng or '-'}\n")
        ctl = control()
        status = ctl.get("status", {}).get(path)
        if status:
            body = b"refused"
            self.send_response(int(status))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        file = os.path.realpath(os.path.join(ARGS.root, path.lstrip("/")))
        if not file.startswith(os.path.realpath(ARGS.root) + os.sep) or not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(file)
        start = 0
        if rng and rng.startswith("bytes=") and not ctl.get("ignore_range"):
            start = int(rng[6:].split("-", 1)[0])
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(size - start))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        limit = ctl.get("truncate", {}).get(path)
        stall = path in ctl.get("stall", [])
        throttle = ctl.get("pace", {}).get(path) or ctl.get("throttle")
        sent = 0
        with open(file, "rb") as f:
            f.seek(start)
            while True:
                if stall and sent > 0:
                    time.sleep(3600)
                n = CHUNK if not throttle else max(1, min(CHUNK, int(throttle) // 20))
                hold = ctl.get("hold", {}).get(path)
                while hold is not None and sent >= int(hold):
                    time.sleep(0.05)
                    hold = control().get("hold", {}).get(path)
                if hold is not None:
                    n = min(n, int(hold) - sent)
                if limit is not None:
                    n = min(n, int(limit) - sent)
                    if n <= 0:
                        self.close_connection = True
                        self.wfile.flush()
                        self.connection.shutdown(2)
                        return
                data = f.read(n)
                if not data:
                    return
                try:
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    return
                sent += len(data)
                if throttle:
                    time.sleep(len(data) / float(throttle))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--control", default="")
    p.add_argument("--log", default="")
    p.add_argument("--port", type=int, default=0)
    ARGS = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", ARGS.port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

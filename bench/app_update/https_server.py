#!/usr/bin/env python3
"""A loopback HTTPS file server for the update benchmark: serves ROOT with the certificate and key
given, prints its port on the first line of stdout. With a fourth argument "redirect-loop" every
request is answered with a redirect to itself instead."""
import functools
import http.server
import ssl
import sys


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class RedirectLoop(Quiet):
    def do_GET(self):
        self.send_response(302)
        self.send_header("Location", self.path)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    root, cert, key = sys.argv[1:4]
    handler = RedirectLoop if sys.argv[4:5] == ["redirect-loop"] else Quiet
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(handler, directory=root))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The reader run inside xterm for the typing matrix: puts its terminal in raw mode and appends
every byte it reads to OUT (the bytes are echoed so the window shows them). Alt+F arriving as
ESC f or in the 8-bit meta form (U+00E6 / U+00C6 in a UTF-8 terminal, 0xE6 / 0xC6 otherwise)
writes MARKER. OUT.ready appears once the terminal is raw.

    raw_typing_reader.py OUT MARKER
"""
import os
import sys
import tty

out, marker = sys.argv[1], sys.argv[2]
fd = sys.stdin.fileno()
tty.setraw(fd)
utf8 = "UTF-8" in (os.environ.get("LC_ALL") or os.environ.get("LC_CTYPE") or os.environ.get("LANG") or "")
meta_forms = ("\u00e6".encode(), "\u00c6".encode()) if utf8 else (b"\xe6", b"\xc6")

seen = b""
with open(out, "ab", buffering=0) as sink:
    open(out + ".ready", "w").close()
    while True:
        data = os.read(fd, 4096)
        if not data:
            break
        sink.write(data)
        os.write(sys.stdout.fileno(), data)
        seen = seen[-8:] + data
        if b"\x1bf" in seen or b"\x1bF" in seen or any(m in seen for m in meta_forms):
            with open(marker, "a", encoding="utf-8") as f:
                f.write("xterm: Alt+F as %r\n" % seen)
            seen = b""

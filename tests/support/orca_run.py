#!/usr/bin/python3
"""Runs Debian's Orca for a test, with its debug file written line by line.

  orca_run.py DEBUG_FILE [ORCA ARGUMENTS...]

Orca opens its debug file with the default buffering and writes it in blocks, so the last things
it said come late; here the file is opened line-buffered before Orca's own launcher runs. Each line
read on standard input is spoken by Orca as it is (through its own speech module, so it lands in
the debug file as "SPEECH OUTPUT: '<line>'") once Orca has handled the events that came before:
a test writes a marker and waits for it to know that everything said before is in the file.
Prints "ready" on standard output once Orca's main loop runs.

Orca refuses to start while another process of this user is named "orca" ("Another screen reader
process is already running"), and names itself so. Each test's Orca has a desktop and buses of its
own, so here that check is left out and the process is named "kh-test-orca": the Orcas of tests
running side by side neither stop each other nor count as the user's screen reader.
"""
import builtins
import sys

DEBUG_FILE = sys.argv[1]
_open = builtins.open


def line_buffered_open(file, mode="r", *args, **kwargs):
    if file == DEBUG_FILE and "w" in mode:
        return _open(file, mode, buffering=1, encoding="utf-8", errors="replace")
    return _open(file, mode, *args, **kwargs)


builtins.open = line_buffered_open


def start_marker_reader():
    from gi.repository import GLib

    def speak_later(text):
        def speak():
            from orca import debug, speech
            speech.speak(text)
            debug.println(debug.LEVEL_INFO, "KH MARKER: '%s'" % text, True)
            return False

        # After the events Orca has queued (its queue is emptied from idle callbacks of default
        # priority).
        GLib.timeout_add(50, lambda: GLib.idle_add(speak, priority=GLib.PRIORITY_LOW) and False)

    def on_input(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            return False
        line = sys.stdin.readline()
        if not line:
            return False
        speak_later(line.rstrip("\n"))
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)

    def say_ready():
        print("ready", flush=True)
        return False

    GLib.timeout_add(200, say_ready)


start_marker_reader()
sys.argv = ["orca", "--debug-file=" + DEBUG_FILE] + sys.argv[2:]
LAUNCHER = "/usr/bin/orca"
with _open(LAUNCHER, encoding="utf-8") as launcher:
    source = launcher.read()
NAMING = "setProcessName('orca')"
OTHERS = "    if otherOrcas():\n"
if NAMING not in source or OTHERS not in source:
    sys.exit("orca_run.py: Orca's launcher is not the one this wrapper knows")
source = source.replace(NAMING, "setProcessName('kh-test-orca')").replace(OTHERS, "    if False:\n")
exec(compile(source, LAUNCHER, "exec"), {"__name__": "__main__", "__file__": LAUNCHER})

#!/usr/bin/python3
"""A Tk text window for the typing tests: writes its whole text to OUT after every change and
creates OUT.ready once the text widget has the focus. With DELAY_MS above 0 every key press
takes that long to handle: a client that falls behind the keys it is sent.

    tk_text_window.py OUT DELAY_MS
"""
import os
import sys
import time
import tkinter as tk

out, delay = sys.argv[1], int(sys.argv[2]) / 1000.0


def write_text(_event=None):
    text.edit_modified(False)
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text.get("1.0", "end-1c"))
    os.replace(tmp, out)


def slow_key(_event):
    time.sleep(delay)


root = tk.Tk()
root.title("kh-typing-tk")
root.geometry("600x300")
text = tk.Text(root, undo=False)
text.pack(fill="both", expand=True)
text.bind("<<Modified>>", write_text)
if delay > 0:
    text.bind("<KeyPress>", slow_key, add="+")


def poll_ready():
    if root.focus_get() is not text:
        root.focus_force()
        text.focus_set()
        root.after(20, poll_ready)
        return
    open(out + ".ready", "w").close()


root.after(20, poll_ready)
root.mainloop()

#!/usr/bin/python3
"""A Tk target for the typing matrix: a focused text widget whose whole text is written to OUT
after every change; an <Alt-f> binding and a "File" menu (underline 0, so Alt+F posts it) write
MARKER. OUT.ready appears once the window has the focus and the text widget holds it.

    tk_typing_target.py OUT MARKER
"""
import os
import sys
import tkinter as tk

out, marker = sys.argv[1], sys.argv[2]


def write_marker(*_args):
    with open(marker, "a", encoding="utf-8") as f:
        f.write("tk: Alt+F\n")


def write_text(_event=None):
    text.edit_modified(False)
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text.get("1.0", "end-1c"))
    os.replace(tmp, out)


root = tk.Tk()
root.title("kh-e2e-tk")
root.geometry("700x360")
menubar = tk.Menu(root)
file_menu = tk.Menu(menubar, tearoff=0, postcommand=write_marker)
file_menu.add_command(label="Mark", underline=0, command=write_marker)
menubar.add_cascade(label="File", menu=file_menu, underline=0)
root.config(menu=menubar)

text = tk.Text(root, undo=False)
text.pack(fill="both", expand=True)
text.bind("<<Modified>>", write_text)
text.bind("<Alt-f>", write_marker)
text.bind("<Alt-F>", write_marker)


def poll_ready():
    if root.focus_get() is not text:
        root.focus_force()
        text.focus_set()
        root.after(20, poll_ready)
        return
    open(out + ".ready", "w").close()


root.after(20, poll_ready)
root.mainloop()

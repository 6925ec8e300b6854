#!/usr/bin/python3
# A real GTK3 text window for the tests of input, clipboard and capture: one Gtk.TextView that fills the
# window. Run with Debian's /usr/bin/python3 (python3-gi).
#
#   text_window.py [--geometry WxH+X+Y] [--title TITLE] [--fill FILE] [--form] [--second WxH+X+Y TITLE]
#
# With --form a Gtk.Entry and a Gtk.Button ("Apply") sit above the view; the cursor does not blink.
# With --second the program opens a second window of its own, with its own text view; a command with
# "window": 2 acts on that one ("get", "set", "focus").
#
# It reads one JSON command per line on standard input and answers each with one JSON line
# {"reply": CMD, ...}:
#   {"cmd": "get"}                                  -> "text": the view's text, "has_focus": bool,
#                                                      "entry": the entry's text (form), "pressed": the
#                                                      number of button presses (form)
#   {"cmd": "set", "text": T, "select": [A, B]}     sets the text (and selects characters A..B), focuses
#   {"cmd": "set_clipboard", "text": T}             this window owns the clipboard with T
#   {"cmd": "get_clipboard"}                        -> "text": the clipboard's text as GTK reads it, or null
#   {"cmd": "focus"}                                presents the window and focuses the view
#   {"cmd": "hide"}                                 hides the window (as if it were closed)
#   {"cmd": "quit"}
# and writes, unasked:
#   {"event": "ready", "window": XID, "pid": PID, "text_origin": [X, Y]} once mapped and focused
#     (text_origin: the top-left corner of the text area on the screen; in form mode also "entry" and
#     "button": [X, Y, WIDTH, HEIGHT] of each on the screen; with --second also "second": {"window": XID,
#     "text_origin": [X, Y]})
#   {"event": "click", "x": X, "y": Y, "button": N, "count": 1|2}   for each press on the text area
#     (screen coordinates; count 2 for the second press of a double click)
import argparse
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def emit(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


class SecondWindow:
    """Another top-level window of the same program, with a text view of its own."""

    def __init__(self, geometry, title):
        self.window = Gtk.Window(title=title)
        size, _, rest = geometry.partition("+")
        width, height = (int(v) for v in size.split("x"))
        x, y = (int(v) for v in rest.split("+"))
        self.window.set_default_size(width, height)
        self.window.move(x, y)
        self.view = Gtk.TextView()
        self.view.set_wrap_mode(Gtk.WrapMode.CHAR)
        scroller = Gtk.ScrolledWindow()
        scroller.add(self.view)
        self.window.add(scroller)
        self.window.show_all()

    def text_origin(self):
        _, x, y = self.view.get_window(Gtk.TextWindowType.TEXT).get_origin()
        return [x, y]


class TextWindow:
    def __init__(self, args):
        self.window = Gtk.Window(title=args.title)
        width, height, x, y = 600, 400, 40, 40
        if args.geometry:
            size, _, rest = args.geometry.partition("+")
            width, height = (int(v) for v in size.split("x"))
            if rest:
                x, y = (int(v) for v in rest.split("+"))
        self.window.set_default_size(width, height)
        self.window.move(x, y)
        self.view = Gtk.TextView()
        self.view.set_wrap_mode(Gtk.WrapMode.CHAR)
        if args.fill:
            with open(args.fill, encoding="utf-8") as f:
                self.view.get_buffer().set_text(f.read())
        scroller = Gtk.ScrolledWindow()
        scroller.add(self.view)
        self.entry = self.button = None
        self.pressed = 0
        if args.form:
            Gtk.Settings.get_default().set_property("gtk-cursor-blink", False)
            self.entry = Gtk.Entry()
            self.button = Gtk.Button(label="Apply")
            self.button.connect("clicked", self.on_button)
            box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
            box.pack_start(self.entry, False, False, 0)
            box.pack_start(self.button, False, False, 0)
            box.pack_start(scroller, True, True, 0)
            self.window.add(box)
        else:
            self.window.add(scroller)
        self.view.connect("button-press-event", self.on_press)
        self.window.connect("destroy", Gtk.main_quit)
        self.clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        self.announced = False
        self.window.connect("focus-in-event", self.on_focus)
        self.second = SecondWindow(*args.second) if args.second else None
        self.window.show_all()
        self.view.grab_focus()
        self.window.present()
        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, self.on_input)

    def text_origin(self):
        _, x, y = self.view.get_window(Gtk.TextWindowType.TEXT).get_origin()
        return [x, y]

    def on_focus(self, *_):
        if not self.announced:
            self.announced = True
            # Once the first focus is handled, the view takes keys.
            GLib.idle_add(self.announce)
        return False

    def on_button(self, *_):
        self.pressed += 1

    @staticmethod
    def rectangle(widget):
        _, x, y = widget.get_window().get_origin()
        allocation = widget.get_allocation()
        return [x + allocation.x, y + allocation.y, allocation.width, allocation.height]

    def announce(self):
        ready = {"event": "ready", "window": self.window.get_window().get_xid(), "pid": os.getpid(),
                 "text_origin": self.text_origin()}
        if self.entry is not None:
            ready["entry"] = self.rectangle(self.entry)
            ready["button"] = self.rectangle(self.button)
        if self.second is not None:
            ready["second"] = {"window": self.second.window.get_window().get_xid(),
                               "text_origin": self.second.text_origin()}
        emit(ready)
        return False

    def on_press(self, _view, event):
        if event.type in (Gdk.EventType.BUTTON_PRESS, Gdk.EventType._2BUTTON_PRESS):
            emit({"event": "click", "x": int(event.x_root), "y": int(event.y_root), "button": event.button,
                  "count": 2 if event.type == Gdk.EventType._2BUTTON_PRESS else 1})
        return False

    def on_input(self, source, condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        if not line.strip():
            return True
        command = json.loads(line)
        name = command["cmd"]
        target = self.second if command.get("window") == 2 and self.second is not None else self
        buffer = target.view.get_buffer()
        if name == "get":
            text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
            reply = {"reply": name, "text": text, "has_focus": target.view.has_focus()}
            if self.entry is not None:
                reply.update({"entry": self.entry.get_text(), "pressed": self.pressed})
            emit(reply)
        elif name == "set":
            buffer.set_text(command["text"])
            if "select" in command:
                start, end = command["select"]
                buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
            target.window.present()
            target.view.grab_focus()
            emit({"reply": name})
        elif name == "set_clipboard":
            self.clipboard.set_text(command["text"], -1)
            emit({"reply": name})
        elif name == "get_clipboard":
            self.clipboard.request_text(lambda _c, text: emit({"reply": "get_clipboard", "text": text}))
        elif name == "focus":
            target.window.present()
            target.view.grab_focus()
            emit({"reply": name})
        elif name == "hide":
            target.window.hide()
            emit({"reply": name})
        elif name == "quit":
            emit({"reply": name})
            Gtk.main_quit()
            return False
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--geometry")
    parser.add_argument("--title", default="kivo test window")
    parser.add_argument("--fill")
    parser.add_argument("--form", action="store_true")
    parser.add_argument("--second", nargs=2, metavar=("GEOMETRY", "TITLE"))
    TextWindow(parser.parse_args())
    Gtk.main()


if __name__ == "__main__":
    main()

"""What a screen reader reads of the player over the real accessibility bus.

Run inside its own D-Bus session (dbus-run-session), with the built program as
its argument. It starts a virtual X display, turns accessibility on as a
desktop does when a screen reader starts, and starts the player in a folder
holding one song with a long name without spaces. Then, reading through
libatspi as Orca does and typing through the X server as a person does:

- the title box reads as a space and the 31 characters of the stored title,
  and scrolls; the boxes of fixed text read line by line;
- in Text1, Ctrl+A then Ctrl+C puts its text on the clipboard, and typing,
  deleting, pasting, cutting and undoing change nothing;
- after the song is played, on each of several scrolling steps, every
  character of the title's first line lies inside the title box.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import warnings
import wave

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

PROGRAM = None
STORED_TITLE = " Welcome to the Vortelan player!"
TEXT1 = "Pick a drive and a folder,\nthen choose a song below\nand press the play button."
LONG_NAME = "01_a_very_long_track_name_without_any_spaces_in_it.wav"


def wait_for(what, probe, timeout=10.0):
    """probe() until it returns something true; fails the test after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def write_song(path, seconds=3):
    with wave.open(path, "wb") as song:
        song.setnchannels(1)
        song.setsampwidth(2)
        song.setframerate(8000)
        song.writeframes(b"\0\0" * 8000 * seconds)


def enable_accessibility():
    """What a desktop does when a screen reader starts; Qt's bridge listens for it."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled",
                                         GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 5000, None)


def descendants(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child
            yield from descendants(child)


def text_of(box):
    box.clear_cache()
    return Atspi.Text.get_text(box, 0, -1)


def line_at(box, offset):
    """The shown line holding offset. Qt 6.4 answers only the older call by
    boundary, not the one by granularity that libatspi now prefers."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return Atspi.Text.get_text_at_offset(box, offset, Atspi.TextBoundaryType.LINE_START)


def rotations(text):
    return {text[i:] + text[:i] for i in range(len(text))}


class ScreenReaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        music = os.path.join(cls.work, "music")
        os.mkdir(music)
        write_song(os.path.join(music, LONG_NAME))

        read_display, write_display = os.pipe()
        cls.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_display), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"], pass_fds=[write_display], stderr=subprocess.DEVNULL)
        os.close(write_display)
        cls.addClassCleanup(cls.stop, cls.xvfb)
        with os.fdopen(read_display) as display:
            cls.display = ":" + display.readline().strip()
        if cls.display == ":":
            raise RuntimeError("Xvfb did not start")

        enable_accessibility()
        env = dict(os.environ, DISPLAY=cls.display, QT_QPA_PLATFORM="xcb",
                   XDG_RUNTIME_DIR=cls.work)
        env.pop("WAYLAND_DISPLAY", None)
        cls.player = subprocess.Popen([PROGRAM], cwd=music, env=env)
        cls.addClassCleanup(cls.stop, cls.player)

        cls.window = wait_for("the window", lambda: cls.xdotool(
            "search", "--onlyvisible", "--pid", str(cls.player.pid), "--name", "^VORTELAN"))
        cls.window = cls.window.split()[0]
        # With no window manager the pointer's focus is not the window's: Qt
        # activates a window only when it is given the input focus.
        cls.xdotool("mousemove", "--window", cls.window, "5", "5")
        cls.xdotool("windowfocus", "--sync", cls.window)

        Atspi.init()
        cls.app = wait_for("the player on the accessibility bus", cls.find_app, timeout=20)
        cls.boxes = {}
        for name in ("Title", "How to play", "About"):
            cls.boxes[name] = wait_for(name, lambda name=name: cls.find(name))

    @staticmethod
    def stop(process):
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    @classmethod
    def xdotool(cls, *args):
        done = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=cls.display),
                              capture_output=True, text=True, timeout=30)
        return done.stdout.strip() if done.returncode == 0 else ""

    @classmethod
    def find_app(cls):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == cls.player.pid:
                return app
        return None

    @classmethod
    def find(cls, name, interface="Text", under=None):
        for node in descendants(under or cls.app):
            if node.get_name() == name and interface in node.get_interfaces():
                return node
        return None

    def click(self, node):
        """Clicks the middle of what the screen reader says the node covers."""
        box = node.get_extents(Atspi.CoordType.SCREEN)
        self.xdotool("mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                     "click", "1")

    def clipboard(self):
        done = subprocess.run(["xclip", "-o", "-selection", "clipboard"],
                              env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, timeout=10)
        return done.stdout.decode("utf-8") if done.returncode == 0 else None

    def focused(self, box):
        box.clear_cache()
        return box.get_state_set().contains(Atspi.StateType.FOCUSED)

    # Runs first: it reads the stored title, which playing replaces.
    def test_1_title_reads_and_scrolls(self):
        title = self.boxes["Title"]
        first = text_of(title)
        self.assertEqual(Atspi.Text.get_character_count(title), 1 + 31)
        self.assertIn(first, rotations(STORED_TITLE))
        later = wait_for("a scrolling step", lambda: (text_of(title) != first) and text_of(title))
        self.assertIn(later, rotations(STORED_TITLE))
        states = title.get_state_set()
        self.assertTrue(states.contains(Atspi.StateType.READ_ONLY))
        self.assertFalse(states.contains(Atspi.StateType.EDITABLE))

    def test_1_fixed_boxes_read_line_by_line(self):
        for name in ("How to play", "About"):
            box = self.boxes[name]
            lines = text_of(box).split("\n")
            self.assertEqual(len(lines), 3, name)
            offset = 0
            for line in lines:
                read = line_at(box, offset)
                self.assertEqual(read.content.rstrip("\n"), line, name)
                self.assertEqual(read.start_offset, offset, name)
                offset = read.end_offset
            self.assertEqual(offset, Atspi.Text.get_character_count(box), name)

    def test_2_text1_copies_and_refuses_typing(self):
        text1 = self.boxes["How to play"]
        wait_for("focus on Text1", lambda: self.focused(text1))
        self.assertEqual(text_of(text1), TEXT1)
        self.assertGreaterEqual(Atspi.Text.get_caret_offset(text1), 0)

        self.xdotool("key", "ctrl+a", "ctrl+c")
        wait_for("Text1 on the clipboard", lambda: self.clipboard() == TEXT1)
        text1.clear_cache()
        self.assertEqual(Atspi.Text.get_n_selections(text1), 1)
        selected = Atspi.Text.get_selection(text1, 0)
        self.assertEqual((selected.start_offset, selected.end_offset), (0, len(TEXT1)))

        self.xdotool("key", "End")
        wait_for("the caret at the end", lambda: Atspi.Text.get_caret_offset(text1) == len(TEXT1))
        self.xdotool("type", "--delay", "20", "typed")
        self.xdotool("key", "BackSpace", "Delete", "Return", "ctrl+v", "shift+Insert",
                     "ctrl+a", "ctrl+x", "ctrl+z")
        # The keys have been handled once the caret has moved on them.
        self.xdotool("key", "ctrl+Home")
        wait_for("the caret at the start", lambda: Atspi.Text.get_caret_offset(text1) == 0)
        self.assertEqual(text_of(text1), TEXT1)
        self.assertTrue(self.focused(text1))

    def test_3_long_title_first_line_lies_inside_the_box(self):
        title = self.boxes["Title"]
        files = wait_for("the file list", lambda: self.find("Audio files", "Component"))
        song = wait_for("the song in the file list",
                        lambda: self.find(LONG_NAME, "Component", under=files))
        self.click(song)
        self.click(wait_for("the play button", lambda: self.find("Play", "Action")))
        wait_for("the song's name in the title",
                 lambda: text_of(title) in rotations(" " + LONG_NAME))

        box = title.get_extents(Atspi.CoordType.SCREEN)
        checked = 0
        deadline = time.monotonic() + 10
        while checked < 8 and time.monotonic() < deadline:
            before = text_of(title)
            line = line_at(title, 0)
            extents = [Atspi.Text.get_character_extents(title, i, Atspi.CoordType.SCREEN)
                       for i in range(line.start_offset, line.end_offset)]
            if text_of(title) != before:
                continue  # a scrolling step came between the reads
            self.assertEqual(line.start_offset, 0)
            self.assertEqual(line.content, before[:line.end_offset])
            self.assertLess(line.end_offset, len(before), "the long name wraps")
            for i, c in enumerate(extents):
                self.assertTrue(
                    box.x <= c.x and c.x + c.width <= box.x + box.width
                    and box.y <= c.y and c.y + c.height <= box.y + box.height,
                    f"{before[i]!r} of {before!r} at {c.x},{c.y} {c.width}x{c.height}, "
                    f"box {box.x},{box.y} {box.width}x{box.height}")
            checked += 1
            wait_for("the next step", lambda: text_of(title) != before, timeout=2)
        self.assertGreaterEqual(checked, 8)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: screen_reader_test.py PROGRAM")
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)

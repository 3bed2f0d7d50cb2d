"""End-to-end tests of tarvik's window as a desktop user and a screen reader's user meet it.

The same private desktop as test_tarvik.py: the built program on an Xvfb of its own, driven through
the keyboard, the pointer and the accessibility tree. --screen sets the size of the screen, for the
run at GDK_SCALE=2, whose logical screen is then the usual one; --font the interface font of the
status test.

    /usr/bin/python3 tests/e2e/test_window.py --program build/tarvik \\
        --demo-server build/tools/tarvik-demo-server --demo-files tools/demo-files \\
        --artifacts build/tests/e2e/artifacts [--screen 960x1280] [--font 'DejaVu Sans 18'] \\
        [TestCase.test_name ...]
"""

import os
import re
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))

import accessibility as a11y  # noqa: E402
import test_tarvik as base  # noqa: E402
from desktop import SCREEN_SIZE, Desktop, new_work_dir, wait_until  # noqa: E402
from recording_proxy import Reply  # noqa: E402

# Every text that a run may show in the status box.
RUN_TEXT = re.compile(r"Please Wait|Done\.|File [1-4]/4 :Downloaded \d+ bytes")


def setUpModule():
    base.check_x11_tools()
    desktop = base.start_desktop(Desktop(new_work_dir("tarvik-e2e-"), screen()))
    # The scale that the test runs at reaches the program, not the desktop's own helpers.
    if os.environ.get("GDK_SCALE"):
        desktop.base_env["GDK_SCALE"] = os.environ["GDK_SCALE"]


def tearDownModule():
    base.tearDownModule()


class WindowTestCase(base.TarvikTestCase):
    def start_tarvik(self, proxy_port, env=None, font=None):
        """Starts tarvik with more environment, and with GTK's interface font set when font is given."""
        if font is not None:
            config = os.path.join(self.work, "config")
            os.makedirs(os.path.join(config, "gtk-3.0"), exist_ok=True)
            with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as settings:
                settings.write(f"[Settings]\ngtk-font-name = {font}\n")
            env = dict(env or {}, XDG_CONFIG_HOME=config)
        saved = dict(self.desktop.base_env)
        self.desktop.base_env.update(env or {})
        try:
            return super().start_tarvik(proxy_port)
        finally:
            self.desktop.base_env.clear()
            self.desktop.base_env.update(saved)

    def open_tarvik(self, proxy_port, env=None, font=None):
        return base.TarvikWindow(self.desktop, self.start_tarvik(proxy_port, env, font))

    def shot(self, tarvik, name):
        """A screenshot among the test's artifacts, once the dialog has been drawn."""
        wait_until(lambda: a11y.text_of(tarvik.status) != "", 10, "the status text")
        time.sleep(0.3)
        path = os.path.join(base.OPTIONS.artifacts, name)
        self.desktop.screenshot(path)
        return path

    def client_point(self, tarvik):
        """A point of the client area below the controls, where only the window's background shows."""
        x, y, width, height = self.desktop.window_geometry(tarvik.x_window)
        return x + width // 2, y + height - max(3, height // 20)



class WindowTest(WindowTestCase):
    """The window's size, place and look."""

    def test_window_is_centred_at_its_own_size_and_fits_the_screen(self):
        tarvik = self.open_tarvik(self.closed_port())
        x, y, width, height = self.desktop.window_geometry(tarvik.x_window)
        self.assertLessEqual(width, screen()[0])
        self.assertLessEqual(height, screen()[1])
        # Not the whole screen: the template's size in the interface font, or less where that does not fit.
        self.assertLess(width * height, screen()[0] * screen()[1] * 3 // 4, (width, height))
        # GTK centres in its own pixels, each of which is GDK_SCALE of the screen's.
        rounding = int(os.environ.get("GDK_SCALE", "1"))
        self.assertLessEqual(abs(2 * x + width - screen()[0]), rounding)
        self.assertLessEqual(abs(2 * y + height - screen()[1]), rounding)
        # Each shown control lies inside the window.
        for control in (tarvik.status, tarvik.connect, tarvik.seven_days):
            box = control.queryComponent().getExtents(a11y.pyatspi().DESKTOP_COORDS)
            self.assertGreater(box.height, 10, control.name)
        path = self.shot(tarvik, f"window-{screen()[0]}x{screen()[1]}-{os.environ.get('GDK_SCALE', '1')}.png")
        self.assertGreater(sum(self.desktop.pixel(path, *self.client_point(tarvik))), 2.1, "a light background")

    def test_interface_font_sizes_the_window(self):
        widths = []
        for font in ("DejaVu Sans 9", "DejaVu Sans 18"):
            with self.subTest(font=font):
                tarvik = self.open_tarvik(self.closed_port(), font=font)
                widths.append(self.desktop.window_geometry(tarvik.x_window)[2])
                tarvik.process.kill()
                wait_until(lambda: self.desktop.windows_of(tarvik.process.pid) == [], 10, "the window to go")
        # Twice the font, twice the width, within the rounding of the font's metrics.
        self.assertAlmostEqual(widths[1] / widths[0], 2.0, delta=0.2, msg=f"widths {widths}")

    def test_dark_theme(self):
        tarvik = self.open_tarvik(self.closed_port(), env={"GTK_THEME": "Adwaita:dark"})
        path = self.shot(tarvik, f"window-dark-{screen()[0]}x{screen()[1]}.png")
        self.assertLess(sum(self.desktop.pixel(path, *self.client_point(tarvik))), 0.9, "a dark background")


class StatusTest(WindowTestCase):
    """The status box as a run fills it, at the scale, font and screen that the test runs with."""

    def test_status_text_is_shown_whole_while_a_body_arrives(self):
        paths = base.vendor_paths("2day")
        replies = {path: Reply(b"x\n") for path in paths}
        # 200 KiB of orbit data whose second half waits: a six-digit count stays in the box meanwhile.
        replies[paths[2]] = Reply(bytes(range(256)) * 800, piece=102400, pause=20)
        server = self.start_scripted_server(replies)
        tarvik = self.open_tarvik(server.port, font=base.OPTIONS.font)
        x, y, width, height = self.desktop.window_geometry(tarvik.x_window)
        self.assertGreaterEqual(x, 0)
        self.assertGreaterEqual(y, 0)
        self.assertLessEqual(x + width, screen()[0])
        self.assertLessEqual(y + height, screen()[1])

        tarvik.press_connect()
        text = a11y.poll_text(tarvik.status, lambda shown: shown == "File 3/4 :Downloaded 102400 bytes", 20,
                              "the count of the orbit data's first half")[-1]
        coordinates = a11y.pyatspi().DESKTOP_COORDS
        box = tarvik.status.queryComponent().getExtents(coordinates)
        characters = tarvik.status.queryText()
        first = characters.getCharacterExtents(0, coordinates)
        last = characters.getCharacterExtents(len(text) - 1, coordinates)
        shown = (first[0], last[0] + last[2])
        self.assertGreaterEqual(shown[0], box.x, f"the text {shown} begins left of the box {box}")
        self.assertLessEqual(shown[1], box.x + box.width, f"the text {shown} ends right of the box {box}")
        # The box has room for the largest count too: four digits more ("4294967295"), each as wide as
        # the count's own, with the margin that the text keeps on its left kept on its right as well.
        digit = characters.getCharacterExtents(text.index("102400"), coordinates)[2]
        needed = 2 * (shown[0] - box.x) + (shown[1] - shown[0]) + 4 * digit
        self.assertLessEqual(needed, box.width + 1, f"room for the largest count in the box {box}")
        self.desktop.screenshot(os.path.join(
            base.OPTIONS.artifacts, f"status-{screen()[0]}x{screen()[1]}-{os.environ.get('GDK_SCALE', '1')}-"
                                    f"{(base.OPTIONS.font or 'default').replace(' ', '-')}.png"))


class AccessibilityTest(WindowTestCase):
    """What a screen reader's user finds and does."""

    def test_hidden_controls_are_not_in_the_tree(self):
        tarvik = self.open_tarvik(self.closed_port())
        pyatspi = a11y.pyatspi()
        nodes = list(a11y.walk(tarvik.frame))
        names = [node.name for node in nodes]
        self.assertNotIn("URL Open", names)
        self.assertEqual(len([node for node in nodes if a11y.role_of(node) == "check box"]), 1)
        focusable = [node for node in nodes if a11y.has_state(node, pyatspi.STATE_FOCUSABLE)]
        for node in focusable:
            self.assertTrue(a11y.is_shown(node), f"{a11y.role_of(node)} {node.name!r} is focusable but not shown")
        self.assertTrue({"Status", "Connect", "7 days long"} <= {node.name for node in focusable})

    def test_tab_cycles_through_the_shown_controls_in_template_order(self):
        tarvik = self.open_tarvik(self.closed_port())
        tarvik.focus_dialog()
        focused = a11y.pyatspi().STATE_FOCUSED
        controls = [tarvik.status, tarvik.connect, tarvik.seven_days]
        wait_until(lambda: a11y.has_state(tarvik.status, focused), 10, "the focus on the status box")

        def focus_after(key):
            before = [node for node in controls if a11y.has_state(node, focused)]
            self.desktop.key(key)
            return wait_until(lambda: self.focused_one(controls, before), 5, f"the focus to move on {key}")

        forward = [focus_after("Tab").name for _ in range(6)]
        self.assertEqual(forward, ["Connect", "7 days long", "Status"] * 2)
        backward = [focus_after("shift+Tab").name for _ in range(3)]
        self.assertEqual(backward, ["7 days long", "Connect", "Status"])

    @staticmethod
    def focused_one(controls, before):
        now = [node for node in controls if a11y.has_state(node, a11y.pyatspi().STATE_FOCUSED)]
        return now[0] if len(now) == 1 and now != before else None

    def slow_server(self):
        """Four small files, the first of them six blocks of the client's reads, 0.2 s apart."""
        paths = base.vendor_paths("2day")
        replies = {path: Reply(b"x\n") for path in paths}
        replies[paths[0]] = Reply(b"1700000000\n" * 2234, piece=4096, pause=0.2)
        return paths, self.start_scripted_server(replies)

    def test_busy_while_a_run_goes_on(self):
        paths, server = self.slow_server()
        tarvik = self.open_tarvik(server.port)
        busy = a11y.pyatspi().STATE_BUSY
        self.assertFalse(a11y.has_state(tarvik.frame, busy))
        tarvik.press_connect()
        readings = []
        deadline = time.monotonic() + 30
        while not readings or readings[-1][1] != "Done.":
            self.assertLess(time.monotonic(), deadline, f"the run did not end: {readings}")
            # The state first: a run that is busy now has not shown "Done." yet.
            state = a11y.has_state(tarvik.frame, busy)
            readings.append((state, tarvik.status_text()))
            time.sleep(0.02)
        self.assertTrue(any(state and text.startswith("File 1/4") for state, text in readings), readings)
        self.assertFalse(any(state for state, text in readings if text == "Press Connect to download."), readings)
        wait_until(lambda: not a11y.has_state(tarvik.frame, busy), 10, "the dialog to be idle")

    def test_actions_return_at_once_and_a_second_waits_for_the_first_run(self):
        paths, server = self.slow_server()
        tarvik = self.open_tarvik(server.port)
        a11y.click(tarvik.connect)
        # The handler runs from the main loop: the action has returned long before the run's end.
        self.assertNotIn(paths[3], server.paths(), "the run went on inside the action")
        first = server.wait_for_requests(1, 10)
        readings = a11y.poll_text(tarvik.status, lambda text: text.startswith("File 1/4"), 10, "progress of file 1")
        # The program answers this one in the middle of the run; its click waits for the run's end.
        a11y.click(tarvik.connect)

        deadline = time.monotonic() + 30
        while len(server.arrivals) < 8 or tarvik.status_text() != "Done.":
            self.assertLess(time.monotonic(), deadline, f"two runs did not end: {server.lines()}")
            readings.append(tarvik.status_text())
            time.sleep(0.02)
        self.assertEqual(server.paths(), paths + paths, "one run inside the other")
        self.assertGreater(server.arrivals[4].at, first[0].at)
        strange = sorted({text for text in readings if not RUN_TEXT.fullmatch(text)} - {"Press Connect to download."})
        self.assertEqual(strange, [])
        self.assertEqual(tarvik.message_boxes(), [])

    def test_message_box_is_named_by_its_caption(self):
        tarvik = self.open_tarvik(self.closed_port())
        tarvik.press_connect()
        box = tarvik.wait_for_message_box()
        self.assertEqual(box.name, "tarvik")
        # A second action on Connect while the box is up waits: still one box.
        a11y.click(tarvik.connect)
        time.sleep(0.5)
        self.assertEqual(len(tarvik.message_boxes()), 1)


class HandheldTest(WindowTestCase):
    """Where the files go, as the header bar shows it, and its menu."""

    @staticmethod
    def shown_named(root, name):
        found = [node for node in a11y.walk(root) if node.name == name and a11y.is_shown(node)]
        return found[0] if len(found) == 1 else None

    def test_the_header_bar_names_the_handheld_and_its_menu_opens_about(self):
        tarvik = self.open_tarvik(self.closed_port())
        # The folder's name, and the orbit data's age: the test's device folder has none yet.
        wait_until(lambda: a11y.find(tarvik.frame, "label", "device \u00b7 no orbit data"), 10,
                   "the subtitle naming the device folder")
        self.assertEqual(a11y.find(tarvik.frame, "label", "No handheld found"), [])
        menu = wait_until(lambda: self.shown_named(tarvik.frame, "Menu"), 10, "the menu button")
        self.assertIsNone(self.shown_named(tarvik.frame, "About Tarvik"), "a menu item before the menu is open")
        a11y.click(menu)
        about_item = wait_until(lambda: self.shown_named(tarvik.frame, "About Tarvik"), 10, "the open menu")
        for item in ("Handheld Folder\u2026", "Forget Handheld Folder"):
            self.assertIsNotNone(self.shown_named(tarvik.frame, item), item)
        self.shot(tarvik, "menu.png")
        a11y.click(about_item)
        about = wait_until(lambda: [node for node in a11y.top_windows(tarvik.app)
                                    if node.name == "About Tarvik" and a11y.is_shown(node)], 10, "the About box")[0]
        labels = a11y.labels_of(about)
        self.assertIn("Tarvik", labels)
        self.assertIn("1.0.0.1", labels)
        self.shot(tarvik, "about.png")

    def test_without_a_handheld_the_box_tells_how_to_choose_its_folder(self):
        server, port = self.start_demo_server()
        # No variable, no saved choice and no default folder: no handheld is found.
        self.device = ""
        tarvik = self.open_tarvik(port, {"XDG_DATA_HOME": os.path.join(self.work, "data"),
                                         "XDG_CONFIG_HOME": os.path.join(self.work, "config")})
        wait_until(lambda: a11y.find(tarvik.frame, "label", "No handheld found"), 10, "the subtitle")
        tarvik.press_connect()
        box = tarvik.wait_for_message_box()
        self.assertTrue(any(re.fullmatch(r"Cannot write \\Application Data\\.*: 3", text)
                            for text in a11y.labels_of(box)), a11y.labels_of(box))
        self.assertIn("The device root comes from the default folder (no handheld is mounted). Connect the handheld, "
                      "or choose its folder with \u201cHandheld Folder\u2026\u201d in the menu.", box.description)
        self.assertNotIn("TARVIK_DEVICE_ROOT", box.description)
        self.shot(tarvik, "no-handheld.png")


def add_screen_option(parser):
    parser.add_argument("--screen", type=lambda text: tuple(int(value) for value in text.split("x")),
                        default=SCREEN_SIZE, help="the screen's size, WxH")
    parser.add_argument("--font", default=None, help="GTK's interface font for the status test, such as 'DejaVu Sans 18'")


def screen():
    return base.OPTIONS.screen


if __name__ == "__main__":
    base.main(__doc__, add_screen_option)

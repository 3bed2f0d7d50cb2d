"""End-to-end tests of the real tarvik program in a real X window, driven as a person drives it.

Each test starts the built program on a private Xvfb with its own D-Bus session and accessibility
bus, points http_proxy at a server on 127.0.0.1 and TARVIK_DEVICE_ROOT at a fresh folder, then
presses keys, clicks and reads the screen through XTest, the accessibility tree and the X tools.

    /usr/bin/python3 tests/e2e/test_tarvik.py --program build/tarvik \\
        --demo-server build/tools/tarvik-demo-server --demo-files tools/demo-files \\
        --artifacts build/tests/e2e/artifacts [TestCase.test_name ...]

CTest runs each test as a process of its own (label "e2e"), so they may run in parallel.
"""

import argparse
import contextlib
import os
import shutil
import socket
import sys
import time
import unittest
import warnings

# The source tree stays as it is: no bytecode caches beside the tests.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))

import accessibility as a11y  # noqa: E402
from desktop import SCREEN_SIZE, Desktop, XEventWatcher, missing_tools, new_work_dir, wait_until  # noqa: E402
from recording_proxy import RecordingProxy, Reply  # noqa: E402
from run_environment import FILES, ORDER, make_device_root  # noqa: E402

OPTIONS = None

VENDOR = "vendor-server.invalid"
LOCAL_FILES = [FILES[name] for name in ORDER]

# A run that is to end in the middle of a body: what the program is given to end (the bound a
# person waits before calling it hung), the orbit file it must keep, the small files before it.
END_WITHIN = 1.0
OLD_ORBIT = b"the orbit file of last week\n" * 64
SMALL = b"1700000000\n"


def vendor_paths(horizon):
    return ["/cgi-bin/now", "/ntp.txt", f"/{horizon}/latest/lto.dat", f"/{horizon}/latest/svstatus.txt"]


def request_line(path):
    return f"GET http://{VENDOR}{path} HTTP/1.1"


def read_file(path):
    with open(path, "rb") as stream:
        return stream.read()


class TarvikWindow:
    """A running tarvik as its user sees it: its dialog, the controls on it, its message boxes."""

    def __init__(self, desktop, process):
        self.desktop = desktop
        self.process = process
        self.app = a11y.application_of(process.pid)
        self.frame = wait_until(lambda: self._shown_frame(), 15, "the dialog on the screen")
        self.status = a11y.find_one(self.frame, "text", "Status")
        self.connect = a11y.find_one(self.frame, "push button", "Connect")
        self.seven_days = a11y.find_one(self.frame, "check box", "7 days long")
        self.x_window = wait_until(lambda: self._x_window("Tarvik"), 15, "the dialog's X window")

    def _shown_frame(self):
        frames = [node for node in a11y.top_windows(self.app)
                  if a11y.role_of(node) == "frame" and node.name == "Tarvik" and a11y.is_shown(node)]
        return frames[0] if len(frames) == 1 else None

    def _x_window(self, title):
        windows = [window for window in self.desktop.windows_of(self.process.pid)
                   if self.desktop.window_title(window) == title]
        return windows[0] if len(windows) == 1 else None

    def close_button(self):
        """The header bar's close button, once GTK has made it."""
        def find():
            found = a11y.find(self.frame, "push button", "Close")
            return found[0] if len(found) == 1 else None

        return wait_until(find, 10, "the header bar's close button")

    def status_text(self):
        return a11y.text_of(self.status)

    def message_boxes(self):
        return [node for node in a11y.top_windows(self.app)
                if a11y.role_of(node) in ("alert", "dialog") and a11y.is_shown(node)]

    def message_box_caption(self):
        """The title of the message box's X window, the one window of the program beside the dialog."""
        captions = [self.desktop.window_title(window) for window in self.desktop.windows_of(self.process.pid)
                    if window != self.x_window]
        if len(captions) != 1:
            raise AssertionError(f"expected one X window beside the dialog, found {captions}")
        return captions[0]

    def wait_for_message_box(self, timeout=15):
        boxes = wait_until(self.message_boxes, timeout, "a message box")
        if len(boxes) != 1:
            raise AssertionError(f"{len(boxes)} message boxes at once: {[a11y.labels_of(box) for box in boxes]}")
        return boxes[0]

    def focus_dialog(self):
        self.desktop.focus_window(self.x_window)
        wait_until(lambda: a11y.has_state(self.frame, a11y.pyatspi().STATE_ACTIVE), 10, "the dialog to be active")

    def tab_to(self, control, presses=8):
        """Moves the keyboard focus with Tab until control has it."""
        focused = a11y.pyatspi().STATE_FOCUSED
        for _ in range(presses):
            if a11y.has_state(control, focused):
                return
            self.desktop.key("Tab")
            with contextlib.suppress(TimeoutError):
                wait_until(lambda: a11y.has_state(control, focused), 0.5, "the focus")
        if not a11y.has_state(control, focused):
            raise AssertionError(f"Tab never reached {control.name!r}")

    def press_connect(self):
        """Focuses the dialog, tabs to Connect and presses it with the space bar."""
        self.focus_dialog()
        self.tab_to(self.connect)
        self.desktop.key("space")

    def wait_for_status(self, text, timeout=20):
        return a11y.poll_text(self.status, lambda shown: shown == text, timeout, f"the status {text!r}")


_DESKTOP = {}


def check_x11_tools():
    missing = missing_tools()
    if missing:
        raise RuntimeError("the end-to-end tests need " + ", ".join(missing) +
                           " (Debian: xvfb xdotool x11-utils imagemagick dbus at-spi2-core)")


def start_desktop(desktop):
    """Starts the one desktop that serves every test of this process, and returns it.

    The accessibility client can only be bound to one bus.
    """
    _DESKTOP.update(work=desktop.work_dir, desktop=desktop)
    try:
        desktop.start()
    except BaseException:
        # A failed set-up skips tearDownModule, so it cleans up after itself.
        tearDownModule()
        raise
    return desktop


def setUpModule():
    check_x11_tools()
    start_desktop(Desktop(new_work_dir("tarvik-e2e-")))


def tearDownModule():
    if "desktop" in _DESKTOP:
        _DESKTOP["desktop"].stop()
        shutil.rmtree(_DESKTOP["work"], ignore_errors=True)


class TarvikTestCase(unittest.TestCase):
    @property
    def desktop(self):
        return _DESKTOP["desktop"]

    def setUp(self):
        self.work = new_work_dir("case-", _DESKTOP["work"])
        self.addCleanup(shutil.rmtree, self.work, True)
        self.device = make_device_root(os.path.join(self.work, "device"))
        # Each test's copies of tarvik have a runtime folder of their own; they find each other
        # through the desktop's session bus, and each test ends the copies it started.
        self.instance_dir = os.path.join(self.work, "run")
        os.makedirs(self.instance_dir, mode=0o700)
        self.artifacts = os.path.join(OPTIONS.artifacts, self.id().split(".", 1)[-1])
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.started = []
        self.addCleanup(self._stop_started)

    def _stop_started(self):
        for process in reversed(self.started):
            process.kill()
            with open(os.path.join(self.artifacts, f"{process.name}-{process.pid}.log"), "w") as log:
                log.write(process.log())

    def device_file(self, index):
        return os.path.join(self.device, LOCAL_FILES[index])

    def start_tarvik(self, proxy_port):
        env = dict(self.desktop.base_env)
        env.update({
            "http_proxy": f"http://127.0.0.1:{proxy_port}",
            "TARVIK_DEVICE_ROOT": self.device,
            "XDG_RUNTIME_DIR": self.instance_dir,
        })
        process = self.desktop.start_process("tarvik", [OPTIONS.program], env)
        self.started.append(process)
        return process

    def open_tarvik(self, proxy_port):
        return TarvikWindow(self.desktop, self.start_tarvik(proxy_port))

    def start_demo_server(self):
        port_file = os.path.join(self.work, "demo-server.port")
        server = self.desktop.start_process(
            "demo-server",
            [OPTIONS.demo_server, "--root", OPTIONS.demo_files, "--port", "0", "--port-file", port_file],
            self.desktop.base_env)
        self.started.append(server)
        wait_until(lambda: os.path.exists(port_file), 10, "the demo server's port")
        return server, int(read_file(port_file))

    def start_scripted_server(self, replies):
        server = RecordingProxy(replies).start()
        self.addCleanup(server.stop)
        return server

    def closed_port(self):
        """A loopback port on which nothing listens: it is bound here, so nobody else takes it."""
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        holder.bind(("127.0.0.1", 0))
        self.addCleanup(holder.close)
        return holder.getsockname()[1]

    def screenshot(self, name):
        self.desktop.screenshot(os.path.join(OPTIONS.artifacts, name))


class PlainRunTest(TarvikTestCase):
    """Connect with the bundled demo server: four requests, four files, "Done."."""

    def run_plain(self, seven_days):
        server, port = self.start_demo_server()
        tarvik = self.open_tarvik(port)
        self.assertEqual(tarvik.status_text(), "Press Connect to download.")
        checked = a11y.pyatspi().STATE_CHECKED
        self.assertFalse(a11y.has_state(tarvik.seven_days, checked))
        if seven_days:
            a11y.click(tarvik.seven_days)
            wait_until(lambda: a11y.has_state(tarvik.seven_days, checked), 10, "the box to be checked")

        tarvik.press_connect()
        tarvik.wait_for_status("Done.")
        self.assertEqual(tarvik.message_boxes(), [])

        horizon = "7day" if seven_days else "2day"
        paths = vendor_paths(horizon)
        # The server logs each request once it has answered it.
        logged = wait_until(lambda: self.logged_requests(server, 4), 10, "four logged requests")
        self.assertEqual(logged, [request_line(path) for path in paths])
        for index, path in enumerate(paths):
            with self.subTest(file=LOCAL_FILES[index]):
                self.assertEqual(read_file(self.device_file(index)),
                                 read_file(os.path.join(OPTIONS.demo_files, path.lstrip("/"))))

    @staticmethod
    def logged_requests(server, count):
        lines = [line.split(" -> ")[0] for line in server.log().splitlines() if " -> " in line]
        return lines if len(lines) >= count else None

    def test_default_run_fetches_the_two_day_files(self):
        self.run_plain(seven_days=False)
        self.screenshot("done.png")

    def test_seven_days_checked_fetches_the_seven_day_files(self):
        self.run_plain(seven_days=True)


class DialogTest(TarvikTestCase):
    """The dialog as it opens, and the two ways to close it."""

    def test_dialog_shows_only_its_three_controls(self):
        tarvik = self.open_tarvik(self.closed_port())
        # The client area, apart from the header bar and its window buttons.
        client = tarvik.connect.parent
        shown = sorted((a11y.role_of(node), node.name) for node in a11y.walk(client)
                       if a11y.role_of(node) in ("push button", "check box", "text") and a11y.is_shown(node))
        self.assertEqual(shown, [("check box", "7 days long"), ("push button", "Connect"), ("text", "Status")])
        self.assertEqual(tarvik.status_text(), "Press Connect to download.")
        # The header bar has the desktop's close button (once GTK has put it there) and no OK of its own.
        tarvik.close_button()
        self.assertEqual(a11y.find(tarvik.frame, "push button", "OK"), [])
        # The dialog keeps its own size, in the middle of the screen.
        extents = tarvik.frame.queryComponent().getExtents(a11y.pyatspi().DESKTOP_COORDS)
        self.assertLess(extents.width, SCREEN_SIZE[0])
        self.assertLess(extents.height, SCREEN_SIZE[1])
        self.assertLessEqual(abs(2 * extents.x + extents.width - SCREEN_SIZE[0]), 1)
        self.assertLessEqual(abs(2 * extents.y + extents.height - SCREEN_SIZE[1]), 1)
        self.screenshot("dialog.png")

    def close_with(self, act):
        tarvik = self.open_tarvik(self.closed_port())
        act(tarvik)
        status = tarvik.process.wait(10)
        self.assertEqual(status, 0, "the program still runs" if status is None else "exit status")
        self.assertEqual(self.desktop.windows_of(tarvik.process.pid), [])

    def test_close_button_in_the_header_bar_ends_the_program(self):
        def click_close(tarvik):
            self.desktop.click_at(*a11y.centre_of(tarvik.close_button()))

        self.close_with(click_close)

    def test_escape_ends_the_program(self):
        def press_escape(tarvik):
            tarvik.focus_dialog()
            self.desktop.key("Escape")

        self.close_with(press_escape)


class FailureTest(TarvikTestCase):
    """Failures come one message box at a time, and the run waits for each to be dismissed."""

    def test_server_down_reports_each_file_in_its_own_box(self):
        tarvik = self.open_tarvik(self.closed_port())
        tarvik.press_connect()
        for slot in range(1, 5):
            box = tarvik.wait_for_message_box()
            self.assertEqual(tarvik.message_box_caption(), "tarvik")
            self.assertIn("HttpSendRequest failed: 12029", a11y.labels_of(box))
            self.assertTrue(a11y.has_state(box, a11y.pyatspi().STATE_MODAL))
            if slot == 1:
                self.screenshot("message-box.png")
                # Left up for a while, the box stays the only one and the run goes no further.
                time.sleep(1.0)
                self.assertEqual(len(tarvik.message_boxes()), 1)
                self.assertEqual(tarvik.status_text(), "Please Wait")
            # The box comes to the front with the focus, so Enter goes to its OK button.
            wait_until(lambda: a11y.has_state(box, a11y.pyatspi().STATE_ACTIVE), 10, f"box {slot} to be active")
            self.desktop.key("Return")
            wait_until(lambda: box not in tarvik.message_boxes(), 10, f"box {slot} to go")
        tarvik.wait_for_status("Done.")
        self.assertEqual(tarvik.message_boxes(), [])
        for index in range(4):
            self.assertFalse(os.path.exists(self.device_file(index)), LOCAL_FILES[index])

    def test_next_request_waits_until_the_error_box_is_dismissed(self):
        paths = vendor_paths("2day")
        replies = [Reply(b"1700000000\n"), Reply(b"<html>server error</html>", status=500),
                   Reply(b"\x00\x01orbit\xff" * 300), Reply(b"PRN 01 ok\r\n")]
        server = self.start_scripted_server(dict(zip(paths, replies)))
        old_list = b"ntp.example.org\n"
        with open(self.device_file(1), "wb") as stream:
            stream.write(old_list)

        tarvik = self.open_tarvik(server.port)
        tarvik.press_connect()
        box = tarvik.wait_for_message_box()
        self.assertEqual(tarvik.message_box_caption(), "tarvik")
        self.assertIn("HTTP status 500", a11y.labels_of(box))
        self.assertEqual(server.lines(), [request_line(path) for path in paths[:2]])
        time.sleep(1.0)
        self.assertEqual(server.lines(), [request_line(path) for path in paths[:2]],
                         "a request went out while the box was up")

        dismissed_at = time.monotonic()
        a11y.click(a11y.find_one(box, "push button", "OK"))
        arrivals = server.wait_for_requests(4, 15)
        self.assertGreater(arrivals[2].at, dismissed_at)
        tarvik.wait_for_status("Done.")
        self.assertEqual(server.lines(), [request_line(path) for path in paths])
        expected = [replies[0].body, old_list, replies[2].body, replies[3].body]
        for index, body in enumerate(expected):
            with self.subTest(file=LOCAL_FILES[index]):
                self.assertEqual(read_file(self.device_file(index)), body)


class ProgressTest(TarvikTestCase):
    def test_progress_of_a_slow_body_is_shown_while_it_arrives(self):
        orbit = bytes(range(256)) * 256  # 64 KiB with bytes of every value
        paths = vendor_paths("2day")
        replies = {path: Reply(b"x\n") for path in paths}
        replies[paths[2]] = Reply(orbit, piece=1024, pause=0.03)
        server = self.start_scripted_server(replies)

        tarvik = self.open_tarvik(server.port)
        tarvik.press_connect()
        readings = []
        deadline = time.monotonic() + 30
        while paths[2] not in server.finished:
            self.assertLess(time.monotonic(), deadline, "the orbit file never finished")
            readings.append(tarvik.status_text())
            time.sleep(0.02)

        # A count short of the whole body can only have been read while the body arrived.
        prefix, suffix = "File 3/4 :Downloaded ", " bytes"
        counts = []
        for text in readings:
            if text.startswith(prefix) and text.endswith(suffix):
                count = int(text[len(prefix):-len(suffix)])
                if count < len(orbit) and (not counts or counts[-1] != count):
                    counts.append(count)
        self.assertGreaterEqual(len(counts), 3, f"progress read while the body arrived: {readings}")
        self.assertEqual(counts, sorted(counts))
        tarvik.wait_for_status("Done.")
        self.assertEqual(read_file(self.device_file(2)), orbit)


class SingleInstanceTest(TarvikTestCase):
    def test_second_start_brings_the_first_to_the_front_and_ends(self):
        first = self.open_tarvik(self.closed_port())
        # Another window takes the front and the focus from the dialog.
        blocker = self.desktop.start_process(
            "blocker", ["xev", "-geometry", "480x640+0+0", "-name", "blocker"], self.desktop.base_env)
        self.started.append(blocker)
        blocker_window = wait_until(lambda: self.desktop.windows_named("blocker"), 10, "the other window")[0]
        self.desktop.focus_window(blocker_window)
        active = a11y.pyatspi().STATE_ACTIVE
        wait_until(lambda: not a11y.has_state(first.frame, active), 10, "the dialog to lose the focus")
        self.assertGreater(self.stack_position(blocker_window), self.stack_position(first.x_window))

        watcher = XEventWatcher(self.desktop.display)
        self.addCleanup(watcher.close)
        second = self.start_tarvik(self.closed_port())
        status = second.wait(10)
        self.assertEqual(status, 255, "the second copy still runs" if status is None else "exit status")
        self.assertEqual(watcher.collect(), [], "the second copy mapped a window")

        wait_until(lambda: a11y.has_state(first.frame, active), 10, "the first dialog to be active")
        self.assertEqual(self.desktop.focused_window(), first.x_window)
        self.assertGreater(self.stack_position(first.x_window), self.stack_position(blocker_window))
        self.assertTrue(first.process.running())

    def stack_position(self, window):
        return self.desktop.stacking_order().index(window)


def main(description=__doc__, add_arguments=None):
    """Runs the calling script's tests; add_arguments(parser) adds the script's own options,
    which the tests read from OPTIONS like the common ones."""
    global OPTIONS
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, help="the built tarvik")
    parser.add_argument("--demo-server", required=True, help="the built tarvik-demo-server")
    parser.add_argument("--demo-files", required=True, help="the demo server's sample files")
    parser.add_argument("--artifacts", required=True, help="where screenshots and logs are kept")
    if add_arguments:
        add_arguments(parser)
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.demo_files = os.path.abspath(OPTIONS.demo_files)
    os.makedirs(OPTIONS.artifacts, exist_ok=True)
    # What the accessibility bindings say about their own use of GObject is noise here.
    warnings.simplefilter("default")
    warnings.filterwarnings("ignore", message="DynamicImporter", category=ImportWarning)
    warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, warnings=False)


if __name__ == "__main__":
    main()

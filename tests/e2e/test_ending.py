"""End-to-end tests of how a run of the real tarvik ends before its time: the window manager's
close, a click on the header bar's close button, the signals of a terminal or a session going
away, and the loss of the display. Each ends the program at once, with every file as it was before
or whole and no temporary file left.

    /usr/bin/python3 tests/e2e/test_ending.py --program build/tarvik \\
        --demo-server build/tools/tarvik-demo-server --demo-files tools/demo-files \\
        --artifacts build/tests/e2e/artifacts [EndingTest.test_name ...]

The display-loss case kills the X server of the process's desktop, so CTest runs it, as every
case here, in a process of its own.
"""

import ctypes
import ctypes.util
import os
import signal
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))

import accessibility as a11y  # noqa: E402
import test_tarvik  # noqa: E402
from desktop import wait_until  # noqa: E402
from recording_proxy import Reply  # noqa: E402
from test_tarvik import (END_WITHIN, OLD_ORBIT, SMALL, TarvikTestCase, read_file, setUpModule,  # noqa: E402,F401
                         tearDownModule, vendor_paths)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(display, window):
    """The window manager's close: WM_DELETE_WINDOW in WM_PROTOCOLS, sent to the window."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = x.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.xclient.l[1] = 0  # CurrentTime
        x.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
        x.XSync(connection, 0)
    finally:
        x.XCloseDisplay(connection)


def destroy_window(display, window):
    """Another client destroys the window outright, as xkill's kin do; its owner meets BadWindow."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display}")
    try:
        x.XDestroyWindow(connection, window)
        x.XSync(connection, 0)
    finally:
        x.XCloseDisplay(connection)


class EndingTest(TarvikTestCase):
    def start_slow_run(self):
        """Tarvik in the middle of the orbit file's body, which would take half a minute more."""
        paths = vendor_paths("2day")
        replies = {path: Reply(SMALL) for path in paths}
        replies[paths[2]] = Reply(bytes(range(256)) * 2048, piece=1024, pause=0.06)
        server = self.start_scripted_server(replies)
        for index in range(4):
            if os.path.exists(self.device_file(index)):
                os.remove(self.device_file(index))
        with open(self.device_file(2), "wb") as stream:
            stream.write(OLD_ORBIT)

        tarvik = self.open_tarvik(server.port)
        tarvik.press_connect()
        wait_until(self.temporaries, 15, "the orbit file's temporary file")
        a11y.poll_text(tarvik.status, lambda text: text.startswith("File 3/4 :Downloaded ") and
                       not text.startswith("File 3/4 :Downloaded 0 "), 15, "the orbit file's body arriving")
        return tarvik

    def temporaries(self):
        folder = os.path.dirname(self.device_file(2))
        return sorted(name for name in os.listdir(folder) if name.startswith(".lto.dat."))

    def assert_run_ended(self, tarvik, expected_status):
        """The program ended within the bound, with expected_status, and left the files as before or whole."""
        status = tarvik.process.wait(END_WITHIN)
        self.assertEqual(status, expected_status, "the program still runs" if status is None else "exit status")
        self.assert_files_as_before_or_whole()

    def assert_files_as_before_or_whole(self):
        self.assertEqual(self.temporaries(), [], "a temporary file is left")
        self.assertEqual(read_file(self.device_file(0)), SMALL)
        self.assertEqual(read_file(self.device_file(1)), SMALL)
        self.assertEqual(read_file(self.device_file(2)), OLD_ORBIT)
        self.assertFalse(os.path.exists(self.device_file(3)), "the run went on after it was to end")

    def test_window_managers_close_during_a_body_ends_the_run_at_once(self):
        tarvik = self.start_slow_run()
        request_close(self.desktop.display, tarvik.x_window)
        # A message box on the way out would keep the program waiting for the user.
        self.assert_run_ended(tarvik, 0)

    def test_click_on_the_close_button_during_a_body_ends_the_run_at_once(self):
        tarvik = self.start_slow_run()
        # The pointer, as a person moves it, to the middle of the header bar's close button.
        self.desktop.click_at(*a11y.centre_of(tarvik.close_button()))
        self.assert_run_ended(tarvik, 0)

    def test_terminal_and_session_signals_during_a_body_end_the_run_by_the_signal(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=number.name):
                tarvik = self.start_slow_run()
                os.kill(tarvik.process.pid, number)
                self.assert_run_ended(tarvik, -number)

    def test_window_destroyed_by_another_client_during_a_body_ends_the_run_at_once(self):
        tarvik = self.start_slow_run()
        destroy_window(self.desktop.display, tarvik.x_window)
        self.assert_run_ended(tarvik, 0)

    def test_fatal_x_protocol_error_during_a_body_leaves_no_temporary(self):
        tarvik = self.start_slow_run()
        # GDK keeps a hidden leader window of its own and writes a launch's startup id on it; with
        # the window gone, the next activation's write is a BadWindow that GDK did not expect.
        out = self.desktop.x_tool("xprop", "-id", str(tarvik.x_window), "WM_CLIENT_LEADER")
        leader = int(out.strip().split("# ")[-1], 16)
        destroy_window(self.desktop.display, leader)
        env = dict(self.desktop.base_env)
        env.update({"TARVIK_DEVICE_ROOT": self.device, "DESKTOP_STARTUP_ID": "launcher-1-host-tarvik-0_TIME1"})
        second = self.desktop.start_process("tarvik", [test_tarvik.OPTIONS.program], env)
        self.started.append(second)
        self.assertEqual(second.wait(10), 255)
        status = tarvik.process.wait(END_WITHIN * 5)
        self.assertEqual(status, 1, "the program still runs" if status is None else "exit status")
        self.assertIn("X Window System error", tarvik.process.log())
        self.assert_files_as_before_or_whole()

    def test_loss_of_the_display_during_a_body_ends_with_status_one(self):
        tarvik = self.start_slow_run()
        xvfb = [process for process in self.desktop._processes if process.name == "xvfb"]
        self.assertEqual(len(xvfb), 1)
        xvfb[0].kill()
        status = tarvik.process.wait(END_WITHIN)
        self.assertEqual(status, 1, "the program still runs" if status is None else "exit status")
        self.assert_files_as_before_or_whole()


if __name__ == "__main__":
    test_tarvik.main()

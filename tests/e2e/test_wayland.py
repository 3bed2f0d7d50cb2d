"""End-to-end tests of the real tarvik program as a native Wayland client, on weston's headless
compositor: no X server and no DISPLAY, a D-Bus session and accessibility bus of its own.

    /usr/bin/python3 tests/e2e/test_wayland.py --program build/tarvik \\
        --demo-server build/tools/tarvik-demo-server --demo-files tools/demo-files \\
        --artifacts build/tests/e2e/artifacts [WaylandTest.test_name ...]

The headless compositor has no seat, so the tests press Connect through the accessibility tree.
The compositor-loss case kills weston, so CTest runs each case in a process of its own.
"""

import os
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))

import accessibility as a11y  # noqa: E402
import test_tarvik  # noqa: E402
from desktop import SCREEN_SIZE, Desktop, new_work_dir, wait_until  # noqa: E402
from recording_proxy import Reply  # noqa: E402
from test_tarvik import END_WITHIN, LOCAL_FILES, OLD_ORBIT, SMALL, TarvikTestCase, read_file, vendor_paths  # noqa: E402


class WaylandDesktop(Desktop):
    """weston's headless compositor in place of the X server; everything else as on X11."""

    def start(self):
        runtime = os.path.join(self.work_dir, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = self.clean_environment(runtime)
        self._start_weston(env, runtime)
        # An absolute socket path reaches the compositor whatever XDG_RUNTIME_DIR a program has.
        env["WAYLAND_DISPLAY"] = self.wayland_display
        self._start_bus(env, runtime)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self._start_accessibility_bus(env)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[name] = env[name]
        for name in ("DISPLAY", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "GDK_BACKEND"):
            os.environ.pop(name, None)
        self.base_env = env

    def _start_weston(self, env, runtime):
        socket = "wayland-tarvik"
        # The pixman renderer draws what a screenshot shows; --debug lets weston-screenshooter in.
        self.weston = self.start_process(
            "weston",
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={socket}", "--idle-time=0",
             "--debug", f"--width={SCREEN_SIZE[0]}", f"--height={SCREEN_SIZE[1]}"],
            env)
        path = os.path.join(runtime, socket)
        wait_until(lambda: os.path.exists(path) or not self.weston.running(), 15, "weston's socket")
        if not self.weston.running():
            raise RuntimeError("weston ended at start:\n" + self.weston.log())
        self.wayland_display = path

    def screenshot(self, path):
        """The compositor's whole output through its screenshooter protocol, as a PNG at path."""
        folder = os.path.dirname(path)
        os.makedirs(folder, exist_ok=True)
        before = set(os.listdir(folder))
        subprocess.run(["weston-screenshooter"], cwd=folder, env=self.base_env, check=True, timeout=10,
                       capture_output=True)
        made = [name for name in set(os.listdir(folder)) - before if name.startswith("wayland-screenshot")]
        if len(made) != 1:
            raise AssertionError(f"weston-screenshooter made {made}")
        os.replace(os.path.join(folder, made[0]), path)


def png_size(path):
    with open(path, "rb") as stream:
        head = stream.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def setUpModule():
    missing = [tool for tool in ("weston", "weston-screenshooter", "dbus-daemon") if not shutil.which(tool)]
    if missing:
        raise RuntimeError("the Wayland end-to-end tests need " + ", ".join(missing) + " (Debian: weston dbus)")
    test_tarvik.start_desktop(WaylandDesktop(new_work_dir("tarvik-wayland-")))


def tearDownModule():
    test_tarvik.tearDownModule()


class WaylandWindow:
    """A running tarvik as the accessibility tree shows it: its dialog and the controls on it."""

    def __init__(self, process):
        self.process = process
        self.app = a11y.application_of(process.pid)
        self.frame = wait_until(self._shown_frame, 15, "the dialog on the screen")
        self.status = a11y.find_one(self.frame, "text", "Status")
        self.connect = a11y.find_one(self.frame, "push button", "Connect")

    def _shown_frame(self):
        frames = [node for node in a11y.top_windows(self.app)
                  if a11y.role_of(node) == "frame" and node.name == "Tarvik" and a11y.is_shown(node)]
        return frames[0] if len(frames) == 1 else None

    def wait_for_status(self, text, timeout=20):
        return a11y.poll_text(self.status, lambda shown: shown == text, timeout, f"the status {text!r}")


def shown_tarvik_frames():
    """Every shown dialog titled Tarvik on the accessibility bus, of any process."""
    desktop = a11y.pyatspi().Registry.getDesktop(0)
    frames = []
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            for node in a11y.top_windows(app):
                if a11y.role_of(node) == "frame" and node.name == "Tarvik" and a11y.is_shown(node):
                    frames.append((app.get_process_id(), node))
        except Exception:
            continue
    return frames


class WaylandTest(TarvikTestCase):
    def open_wayland_tarvik(self, proxy_port):
        process = self.start_tarvik(proxy_port)
        return WaylandWindow(process)

    def start_tarvik(self, proxy_port, **extra_env):
        self.assertNotIn("DISPLAY", self.desktop.base_env)
        env = dict(self.desktop.base_env)
        env.update({"http_proxy": f"http://127.0.0.1:{proxy_port}", "TARVIK_DEVICE_ROOT": self.device}, **extra_env)
        process = self.desktop.start_process("tarvik", [test_tarvik.OPTIONS.program], env)
        self.started.append(process)
        return process

    def test_connect_runs_to_done_and_writes_the_four_files(self):
        server, port = self.start_demo_server()
        tarvik = self.open_wayland_tarvik(port)
        a11y.click(tarvik.connect)
        tarvik.wait_for_status("Done.")
        for index, path in enumerate(vendor_paths("2day")):
            with self.subTest(file=LOCAL_FILES[index]):
                self.assertEqual(read_file(self.device_file(index)),
                                 read_file(os.path.join(test_tarvik.OPTIONS.demo_files, path.lstrip("/"))))
        shot = os.path.join(self.artifacts, "wayland-done.png")
        self.desktop.screenshot(shot)
        self.assertEqual(png_size(shot), SCREEN_SIZE)
        self.assertEqual(tarvik.process.running(), True)

    def test_second_start_ends_with_255_and_shows_no_second_window(self):
        first = WaylandWindow(self.start_tarvik(self.closed_port(), WAYLAND_DEBUG="client"))
        # The dialog carries the desktop entry's id, not the bus name, so the shell finds the entry.
        self.assertIn('set_app_id("io.github.tarvik.tarvik")', first.process.log())
        # libwayland logs every request the second start makes to the compositor.
        second = self.start_tarvik(self.closed_port(), WAYLAND_DEBUG="client")
        status = second.wait(10)
        self.assertEqual(status, 255, "the second copy still runs" if status is None else "exit status")
        requests = [line for line in second.log().splitlines() if " -> " in line]
        self.assertTrue(any("wl_registry" in line for line in requests), "it spoke to the compositor")
        self.assertEqual([line for line in requests if "create_surface" in line or "xdg_surface" in line], [],
                         "the second start made a surface")
        # What it says, beside the protocol log, is only GTK's own remark on a compositor without a seat.
        said = [line for line in second.log().splitlines()
                if line.strip() and not line.startswith("[") and "gdk_seat_get_keyboard" not in line]
        self.assertEqual(said, [])
        self.assertEqual([pid for pid, _ in shown_tarvik_frames()], [first.process.pid])
        self.assertTrue(first.process.running())

    def test_loss_of_the_compositor_during_a_body_ends_with_status_one(self):
        paths = vendor_paths("2day")
        replies = {path: Reply(SMALL) for path in paths}
        replies[paths[2]] = Reply(bytes(range(256)) * 2048, piece=1024, pause=0.06)
        server = self.start_scripted_server(replies)
        with open(self.device_file(2), "wb") as stream:
            stream.write(OLD_ORBIT)
        folder = os.path.dirname(self.device_file(2))

        def temporaries():
            return sorted(name for name in os.listdir(folder) if name.startswith(".lto.dat."))

        tarvik = self.open_wayland_tarvik(server.port)
        a11y.click(tarvik.connect)
        wait_until(temporaries, 15, "the orbit file's temporary file")
        a11y.poll_text(tarvik.status, lambda text: text.startswith("File 3/4 :Downloaded ") and
                       not text.startswith("File 3/4 :Downloaded 0 "), 15, "the orbit file's body arriving")
        self.desktop.weston.kill()
        status = tarvik.process.wait(END_WITHIN)
        self.assertEqual(status, 1, "the program still runs" if status is None else "exit status")
        self.assertEqual(temporaries(), [], "a temporary file is left")
        self.assertEqual(read_file(self.device_file(2)), OLD_ORBIT)
        self.assertFalse(os.path.exists(self.device_file(3)), "the run went on after it was to end")


if __name__ == "__main__":
    test_tarvik.main()

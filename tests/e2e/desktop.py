"""A private desktop on which the end-to-end tests run the real tarvik program.

It is an Xvfb of its own (display number picked by the server, no TCP), a D-Bus session of its
own with the accessibility bus on it, and every process that a test starts there. Nothing of it
outlives the test: each process runs in a process group of its own that is killed at the end,
and the kernel kills it should the test process itself die.
"""

import contextlib
import ctypes
import ctypes.util
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))
from run_environment import sanitizer_settings  # noqa: E402

# The Pocket PC's VGA screen, upright.
SCREEN_SIZE = (480, 640)

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent(parent_pid):
    def prepare():
        # Should the test die without cleaning up, the kernel ends the child too.
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent_pid:
            os._exit(127)

    return prepare


def wait_until(condition, timeout, what, interval=0.02):
    """Polls condition until it returns something true, which it then returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def missing_tools():
    tools = ["Xvfb", "dbus-daemon", "dbus-send", "xdotool", "xprop", "xev", "import"]
    missing = [tool for tool in tools if not shutil.which(tool)]
    if not os.access("/usr/libexec/at-spi-bus-launcher", os.X_OK):
        missing.append("/usr/libexec/at-spi-bus-launcher")
    return missing


class Process:
    """A child process in a process group of its own."""

    def __init__(self, name, popen, log_paths):
        self.name = name
        self.popen = popen
        self.log_paths = log_paths

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        """The exit status once the process has ended, or None if it still runs after timeout."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        # The whole group goes, with whatever helpers the process started, even once it has ended.
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.popen.pid, signal.SIGKILL)
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.popen.wait(timeout=5)
        if self.popen.stdout:
            self.popen.stdout.close()

    def log(self):
        text = ""
        for path in self.log_paths:
            with contextlib.suppress(OSError), open(path, "rb") as log:
                text += log.read().decode("utf-8", "replace")
        return text


# Kills the process groups that it is told of, and removes the work folder, once the test
# process has gone without saying "done": a test killed outright leaves nothing behind.
_WATCHDOG = r"""
import os, shutil, signal, sys
for name in ("SIGINT", "SIGTERM", "SIGHUP"):
    signal.signal(getattr(signal, name), signal.SIG_IGN)
groups = []
for line in sys.stdin:
    if line.strip() == "done":
        sys.exit(0)
    groups.append(int(line))
for group in reversed(groups):
    try:
        os.killpg(group, signal.SIGKILL)
    except OSError:
        pass
shutil.rmtree(sys.argv[1], ignore_errors=True)
"""


class Desktop:
    """The private X server and D-Bus session, and every process started on them."""

    def __init__(self, work_dir, screen_size=SCREEN_SIZE):
        self.work_dir = work_dir
        self.screen_size = screen_size
        self.display = None
        self.bus_address = None
        self._processes = []
        self._log_count = 0
        self._watchdog = subprocess.Popen(
            [sys.executable, "-c", _WATCHDOG, work_dir], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            start_new_session=True, text=True)

    # Set-up and clean-up

    def start(self):
        runtime = os.path.join(self.work_dir, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = self.clean_environment(runtime)
        self._start_x(env)
        env["DISPLAY"] = self.display
        self._start_bus(env, runtime)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self._start_accessibility_bus(env)
        # The accessibility client in this process finds the bus through these.
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[name] = env[name]
        for name in ("AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE"):
            os.environ.pop(name, None)
        self.base_env = env

    def stop(self):
        for process in reversed(self._processes):
            process.kill()
        self._processes.clear()
        if self._watchdog.poll() is None:
            with contextlib.suppress(BrokenPipeError):
                self._watchdog.stdin.write("done\n")
                self._watchdog.stdin.close()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self._watchdog.wait(timeout=5)

    def clean_environment(self, runtime):
        """An environment that leads nowhere but to this desktop and its own folders."""
        home = os.path.join(self.work_dir, "home")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            # Settings stay in memory: no dconf service, nothing written.
            "GSETTINGS_BACKEND": "memory",
            "GTK_THEME": "Adwaita",
        }
        env.update(sanitizer_settings())
        for folder in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
            os.makedirs(env[folder], exist_ok=True)
        return env

    def _start_x(self, env):
        read_end, write_end = os.pipe()
        try:
            self.start_process(
                "xvfb",
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
                 "-screen", "0", f"{self.screen_size[0]}x{self.screen_size[1]}x24"],
                env, pass_fds=(write_end,))
        finally:
            os.close(write_end)
        try:
            number = b""
            deadline = time.monotonic() + 15
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display number")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise RuntimeError("Xvfb ended before it reported its display number")
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def _start_bus(self, env, runtime):
        socket_path = os.path.join(runtime, "bus")
        bus = self.start_process(
            "dbus",
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={socket_path}",
             "--print-address=1"],
            env, stdout=subprocess.PIPE)
        ready, _, _ = select.select([bus.popen.stdout], [], [], 15)
        line = bus.popen.stdout.readline().decode().strip() if ready else ""
        if not line:
            raise RuntimeError("dbus-daemon did not report its address:\n" + bus.log())
        self.bus_address = line

    def _start_accessibility_bus(self, env):
        self.start_process("at-spi-bus-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env)

        def owned():
            reply = subprocess.run(
                ["dbus-send", f"--bus={self.bus_address}", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                capture_output=True, text=True, timeout=10, env=env)
            return "boolean true" in reply.stdout

        wait_until(owned, 15, "the accessibility bus launcher", interval=0.05)

    # Processes

    def start_process(self, name, argv, env, stdout=None, pass_fds=()):
        self._log_count += 1
        stem = os.path.join(self.work_dir, f"{self._log_count:02d}-{name}")
        err = open(stem + ".stderr", "wb")
        out = stdout if stdout is not None else open(stem + ".stdout", "wb")
        try:
            popen = subprocess.Popen(
                argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err, pass_fds=pass_fds,
                start_new_session=True, preexec_fn=_die_with_parent(os.getpid()))
        finally:
            err.close()
            if stdout is None:
                out.close()
        logs = [stem + ".stderr"] if stdout is not None else [stem + ".stdout", stem + ".stderr"]
        process = Process(name, popen, logs)
        self._processes.append(process)
        self._watchdog.stdin.write(f"{popen.pid}\n")
        self._watchdog.stdin.flush()
        return process

    # X11, as the X tools see it

    def x_tool(self, *argv, check=True):
        result = subprocess.run(list(argv), capture_output=True, text=True, timeout=10, env=self.base_env)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def windows_of(self, pid):
        """The shown top-level X windows of a process."""
        out = self.x_tool("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), check=False)
        return [int(word) for word in out.split()]

    def windows_named(self, title):
        """The shown X windows whose title is exactly title."""
        out = self.x_tool("xdotool", "search", "--all", "--onlyvisible", "--name", title, check=False)
        return [int(word) for word in out.split() if self.window_title(int(word)) == title]

    def window_title(self, window):
        """The window's title as a window manager would show it: _NET_WM_NAME, else WM_NAME."""
        out = self.x_tool("xprop", "-id", str(window), "_NET_WM_NAME", "WM_NAME", check=False)
        for line in out.splitlines():
            match = re.match(r'^(_NET_WM_NAME|WM_NAME)\([A-Z0-9_]+\) = "(.*)"$', line.strip())
            if match:
                return match.group(2)
        return None

    def focused_window(self):
        return int(self.x_tool("xdotool", "getwindowfocus", "-f").split()[0])

    def focus_window(self, window):
        self.x_tool("xdotool", "windowfocus", "--sync", str(window))

    def key(self, *keys):
        """Presses keys through XTest, as the keyboard would, on the window that has the focus."""
        self.x_tool("xdotool", "key", "--clearmodifiers", *keys)

    def click_at(self, x, y):
        """Moves the pointer to a point of the screen and clicks the first button there."""
        self.x_tool("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def stacking_order(self):
        """The root's children from the bottom of the stack to the top."""
        return XEventWatcher.children_of_root(self.display)

    def pixel(self, path, x, y):
        """The red, green and blue of one pixel of a screenshot, from 0 to 1."""
        text = self.x_tool("convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-")
        found = re.search(r"\((\d+),(\d+),(\d+)", text.splitlines()[-1])
        return tuple(int(value) / 255 for value in found.groups())

    def window_geometry(self, window):
        """Where a window is on the screen and how large it is, in the screen's pixels."""
        text = self.x_tool("xwininfo", "-id", str(window))
        fields = {}
        for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            fields[name] = int(re.search(rf"{name}:\s+(-?\d+)", text).group(1))
        return (fields["Absolute upper-left X"], fields["Absolute upper-left Y"], fields["Width"], fields["Height"])

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.x_tool("import", "-display", self.display, "-window", "root", path)


# X11 through Xlib itself, where the tools cannot say what a test needs to know.

class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _XMapEvent), ("pad", ctypes.c_long * 24)]


_X_MAP_NOTIFY = 19
_X_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


def _xlib():
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                ctypes.POINTER(ctypes.c_uint)]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    return xlib


class XEventWatcher:
    """Records every window that is mapped on the screen from the moment it is made."""

    def __init__(self, display):
        self._x = _xlib()
        self._display = self._x.XOpenDisplay(display.encode())
        if not self._display:
            raise RuntimeError(f"cannot open display {display}")
        root = self._x.XDefaultRootWindow(self._display)
        self._x.XSelectInput(self._display, root, _X_SUBSTRUCTURE_NOTIFY_MASK)
        # Once the server has the selection, no mapping can slip past.
        self._x.XSync(self._display, 0)
        self.mapped = []

    def collect(self):
        self._x.XSync(self._display, 0)
        event = _XEvent()
        while self._x.XPending(self._display) > 0:
            self._x.XNextEvent(self._display, ctypes.byref(event))
            if event.type == _X_MAP_NOTIFY:
                self.mapped.append(event.xmap.window)
        return self.mapped

    def close(self):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None

    @staticmethod
    def children_of_root(display):
        x = _xlib()
        connection = x.XOpenDisplay(display.encode())
        if not connection:
            raise RuntimeError(f"cannot open display {display}")
        try:
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children = ctypes.POINTER(ctypes.c_ulong)()
            count = ctypes.c_uint()
            if not x.XQueryTree(connection, x.XDefaultRootWindow(connection), ctypes.byref(root),
                                ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
                return []
            order = [children[i] for i in range(count.value)]
            if children:
                x.XFree(children)
            return order
        finally:
            x.XCloseDisplay(connection)


def new_work_dir(prefix, parent=None):
    return tempfile.mkdtemp(prefix=prefix, dir=parent)

#!/usr/bin/python3
"""Times the real tarvik window against curl for the same four files from the same server.

    /usr/bin/python3 bench/real_window_bench.py [--program build/tarvik] [--rounds 3] [--sizes 16,256]
        [--profile] [--in-process build/bench/download_bench | --no-in-process]

It serves the four vendor files from nginx on 127.0.0.1 (its own configuration, prefix and logs
in a temporary folder), with the orbit file made of random bytes of each size in MiB. Each round
runs, in alternating order, the built tarvik in a private Xvfb with http_proxy at nginx, whose
Connect button is clicked through XTest and whose status is read through the accessibility tree
until it says "Done.", and a shell script that fetches the same four URLs through the same proxy
with one `curl -s -o F` each, followed by `sync F`. Both write to the same file system.

It prints the best and median time of each, the ratio of the bests, the CPU time per MiB of each
(the program's from the press to "Done."), the program's peak resident memory (VmHWM) for each
size, the time from exec to the mapped window, and whether the targets are met. With --profile it records one more run of the largest size with `perf record -g` and
prints the top entries. Then it runs the in-process benchmark as a second figure.
"""

import argparse
import contextlib
import ctypes
import ctypes.util
import filecmp
import importlib.util
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

# The source tree stays as it is: no bytecode caches beside the e2e helpers.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from desktop import Desktop, XEventWatcher, wait_until  # noqa: E402

# Tarvik asks for these by default (the two-day files); the host name only has to be the same
# for both peers, since the proxy is the one that answers.
HOST = "vendor-server.invalid"
GPS = os.path.join("Application Data", "Global Locate")
FILES = [  # (URL path, the device file tarvik writes)
    ("/cgi-bin/now", os.path.join(GPS, "Lto Manager", "DownloadTime.txt")),
    ("/ntp.txt", os.path.join(GPS, "Lto Manager", "NtpList.txt")),
    ("/2day/latest/lto.dat", os.path.join(GPS, "Gpsct", "lto.dat")),
    ("/2day/latest/svstatus.txt", os.path.join(GPS, "Gpsct", "svstatus.txt")),
]
SMALL_BODIES = {
    "/cgi-bin/now": b"1700000000\n",
    "/ntp.txt": b"0.pool.ntp.example\n1.pool.ntp.example\n",
    "/2day/latest/svstatus.txt": b"".join(b"PRN %02d ok\r\n" % prn for prn in range(1, 33)),
}
ORBIT = "/2day/latest/lto.dat"

TARGET_RATIO = 1.05
TARGET_RSS_GROWTH_KIB = 4 * 1024


class BenchError(Exception):
    pass


def _terminate(signum, frame):
    # SIGTERM ends the run through the same clean-up as an error does.
    raise SystemExit(128 + signum)


def require_tools(nginx):
    missing = [tool for tool in ("Xvfb", "dbus-daemon", "dbus-send", "curl", "sync") if not shutil.which(tool)]
    if not os.access("/usr/libexec/at-spi-bus-launcher", os.X_OK):
        missing.append("/usr/libexec/at-spi-bus-launcher")
    if not nginx:
        missing.append("nginx")
    if missing:
        raise BenchError("missing " + ", ".join(missing) +
                         " (Debian: nginx-light xvfb dbus at-spi2-core curl; scripts/setup-debian.sh installs them)")
    # Only looked for: pyatspi binds itself to a bus when imported, and the private one is not up yet.
    if importlib.util.find_spec("pyatspi") is None:
        raise BenchError(f"{sys.executable} has no pyatspi (Debian: python3-pyatspi)")


def find_nginx():
    # /usr/sbin is not on every user's PATH.
    return shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/usr/local/sbin")


# The files and the server

def write_random(path, size):
    chunk = 1 << 20
    with open(path, "wb") as stream:
        left = size
        while left > 0:
            stream.write(os.urandom(min(chunk, left)))
            left -= chunk


def make_docroot(folder, orbit_mib):
    for path, _ in FILES:
        target = os.path.join(folder, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if path == ORBIT:
            write_random(target, orbit_mib << 20)
        else:
            with open(target, "wb") as stream:
                stream.write(SMALL_BODIES[path])
    return folder


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def nginx_config(prefix, servers):
    # Workers of a root master would otherwise switch to nobody, who cannot read the private folder.
    user = "user root;\n" if os.geteuid() == 0 else ""
    blocks = "".join(
        f"  server {{\n    listen 127.0.0.1:{port};\n    root {root};\n  }}\n" for port, root in servers)
    temps = "".join(f"  {name}_temp_path {os.path.join(prefix, name)};\n"
                    for name in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return (f"daemon off;\n{user}worker_processes 1;\npid {os.path.join(prefix, 'nginx.pid')};\n"
            f"error_log {os.path.join(prefix, 'error.log')} warn;\n"
            "events {\n  worker_connections 256;\n}\n"
            "http {\n  access_log off;\n  default_type application/octet-stream;\n"
            "  sendfile on;\n  tcp_nopush on;\n  keepalive_timeout 30;\n"
            f"{temps}{blocks}}}\n")


def start_nginx(desktop, nginx, prefix, roots):
    """Starts nginx with one server per document root; returns the ports in the same order."""
    os.makedirs(prefix)
    for attempt in range(5):
        ports = [free_port() for _ in roots]
        if len(set(ports)) != len(ports):
            continue
        config = os.path.join(prefix, "nginx.conf")
        with open(config, "w") as stream:
            stream.write(nginx_config(prefix, list(zip(ports, roots))))
        process = desktop.start_process(
            "nginx", [nginx, "-p", prefix, "-c", config, "-e", os.path.join(prefix, "error.log")],
            desktop.base_env)

        def listening():
            if not process.running():
                return "ended"
            for port in ports:
                with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
                    probe.settimeout(1)
                    if probe.connect_ex(("127.0.0.1", port)) != 0:
                        return None
            return "up"

        state = wait_until(listening, 10, "nginx to listen", interval=0.02)
        if state == "up":
            return process, ports
        # A port taken between the probe and nginx's bind: try others.
        log = process.log()
        with contextlib.suppress(OSError):
            with open(os.path.join(prefix, "error.log")) as stream:
                log += stream.read()
        if "Address already in use" not in log or attempt == 4:
            raise BenchError("nginx did not start:\n" + log)
    raise BenchError("nginx found no free port")


# Pointer input through XTest, so the press is sent at a known moment

class Pointer:
    def __init__(self, display):
        self._x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self._xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                    ctypes.c_ulong]
        self._xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._display = self._x.XOpenDisplay(display.encode())
        if not self._display:
            raise BenchError(f"cannot open display {display}")

    def move(self, x, y):
        self._xtst.XTestFakeMotionEvent(self._display, -1, x, y, 0)
        self._x.XSync(self._display, 0)

    def click(self):
        """Sends a press and a release of the first button; returns the time it was sent."""
        self._xtst.XTestFakeButtonEvent(self._display, 1, 1, 0)
        self._xtst.XTestFakeButtonEvent(self._display, 1, 0, 0)
        self._x.XFlush(self._display)
        return time.monotonic()

    def close(self):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise BenchError(f"no VmHWM for process {pid}")


def cpu_seconds(pid):
    """The user and system CPU time that a running process has used so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class Bench:
    def __init__(self, options, desktop, work):
        self.options = options
        self.desktop = desktop
        self.work = work
        self.runs = 0
        self.pointer = Pointer(desktop.display)
        import accessibility
        self.a11y = accessibility

    def fresh_folder(self, name):
        self.runs += 1
        folder = os.path.join(self.work, "runs", f"{self.runs:03d}-{name}")
        os.makedirs(folder)
        return folder

    def check_files(self, docroot, targets):
        for (path, _), target in zip(FILES, targets):
            source = os.path.join(docroot, path.lstrip("/"))
            if not os.path.exists(target) or not filecmp.cmp(source, target, shallow=False):
                raise BenchError(f"{target} is not the served {path}")

    def run_tarvik(self, port, docroot, profile=None):
        """One press of Connect; returns (seconds to "Done.", VmHWM KiB, seconds from exec to a mapped window,
        CPU seconds from the press to "Done.")."""
        a11y = self.a11y
        folder = self.fresh_folder("tarvik")
        device = os.path.join(folder, "device")
        for sub in ("Gpsct", "Lto Manager"):
            os.makedirs(os.path.join(device, GPS, sub))
        instance = os.path.join(folder, "run")
        os.makedirs(instance, mode=0o700)
        env = dict(self.desktop.base_env)
        env.update({"http_proxy": f"http://127.0.0.1:{port}", "TARVIK_DEVICE_ROOT": device,
                    "XDG_RUNTIME_DIR": instance})
        watcher = XEventWatcher(self.desktop.display)
        recorder = None
        try:
            started = time.monotonic()
            process = self.desktop.start_process("tarvik", [self.options.program], env)
            wait_until(lambda: process.running() and watcher.collect(), 15, "tarvik's window to be mapped",
                       interval=0.002)
            mapped = time.monotonic() - started
            if not process.running():
                raise BenchError("tarvik ended at start:\n" + process.log())
            app = a11y.application_of(process.pid)

            def dialog():
                frames = [node for node in a11y.top_windows(app)
                          if a11y.role_of(node) == "frame" and node.name == "Tarvik" and a11y.is_shown(node)]
                return frames[0] if len(frames) == 1 else None

            frame = wait_until(dialog, 15, "the dialog on the accessibility bus")
            status = a11y.find_one(frame, "text", "Status")
            connect = a11y.find_one(frame, "push button", "Connect")
            wait_until(lambda: a11y.text_of(status) == "Press Connect to download.", 10, "the first status")
            self.pointer.move(*a11y.centre_of(connect))
            # The button sees the pointer come in before it is pressed.
            time.sleep(0.2)
            if profile:
                with open(profile + ".log", "wb") as perf_log:
                    recorder = subprocess.Popen(
                        ["perf", "record", "-F", "999", "--call-graph", "dwarf,32768", "-o", profile,
                         "-p", str(process.pid)],
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=perf_log,
                        start_new_session=True)
                time.sleep(0.5)
                if recorder.poll() is not None:
                    raise BenchError("perf record ended at once:\n" + open(profile + ".log").read())

            cpu_before = cpu_seconds(process.pid)
            pressed = self.pointer.click()
            deadline = pressed + self.options.timeout
            interval = self.options.poll_ms / 1000
            next_check = pressed + 1
            while True:
                text = a11y.text_of(status)
                now = time.monotonic()
                if text == "Done.":
                    break
                if now >= next_check:
                    # A failure box waits for a person: say so at once instead of at the time-out.
                    if not process.running():
                        raise BenchError(f"tarvik ended before \"Done.\" (last status {text!r}):\n" + process.log())
                    boxes = [a11y.labels_of(node) for node in a11y.top_windows(app)
                             if a11y.role_of(node) in ("alert", "dialog") and a11y.is_shown(node)]
                    if boxes or now >= deadline:
                        raise BenchError(f"no \"Done.\" after {now - pressed:.1f} s; status {text!r}, boxes {boxes}")
                    next_check = now + 1
                time.sleep(interval)
            elapsed = now - pressed
            # Read while the program still runs, with its whole run behind it.
            peak = peak_rss_kib(process.pid)
            cpu = cpu_seconds(process.pid) - cpu_before
            if recorder:
                recorder.send_signal(signal.SIGINT)
                recorder.wait(timeout=60)
                recorder = None
            process.kill()
        finally:
            watcher.close()
            if recorder:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(recorder.pid, signal.SIGKILL)
                recorder.wait(timeout=10)
        self.check_files(docroot, [os.path.join(device, local) for _, local in FILES])
        shutil.rmtree(folder)
        return elapsed, peak, mapped, cpu

    def run_curl(self, port, docroot):
        """The four files with one curl and one sync each, as a script; returns the seconds it took and
        the CPU seconds of everything it ran."""
        folder = self.fresh_folder("curl")
        targets = [os.path.join(folder, f"file{index}") for index in range(len(FILES))]
        script = "set -e\n" + "".join(f"curl -s -o '{target}' 'http://{HOST}{path}'\nsync '{target}'\n"
                                      for (path, _), target in zip(FILES, targets))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "http_proxy": f"http://127.0.0.1:{port}",
               "HOME": folder}
        cpu_before = children_cpu_seconds()
        started = time.monotonic()
        result = subprocess.run(["sh", "-c", script], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=self.options.timeout)
        elapsed = time.monotonic() - started
        cpu = children_cpu_seconds() - cpu_before
        if result.returncode != 0:
            raise BenchError(f"curl script failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        self.check_files(docroot, targets)
        shutil.rmtree(folder)
        return elapsed, cpu


def perf_lines(profile, *arguments, limit=20):
    out = subprocess.run(["perf", "report", "-i", profile, "--stdio", "-g", "none", *arguments],
                         capture_output=True, text=True, timeout=240)
    if out.returncode != 0:
        raise BenchError("perf report failed:\n" + out.stderr)
    # The empty columns that perf adds at the end of each line are dropped.
    lines = [re.sub(r"\s+-\s+-$", "", line.rstrip()) for line in out.stdout.splitlines()
             if line.strip() and not line.startswith("#")]
    return lines[:limit]


def report_profile(profile):
    print("\nperf, self time by library:")
    for line in perf_lines(profile, "--no-children", "--sort", "dso", limit=15):
        print("  " + line.strip())
    print("\nperf, self time by symbol:")
    for line in perf_lines(profile, "--no-children", "--sort", "dso,symbol", "--percent-limit", "0.8"):
        print("  " + " ".join(line.split()))
    # Stacks unwound from DWARF, so the time spent below tarvik's own functions shows.
    print("\nperf, time with callees, by symbol (over 4 %):")
    lines = perf_lines(profile, "--children", "--sort", "symbol", "--percent-limit", "4", limit=200)
    # Frames of libraries without symbols say nothing here.
    named = [" ".join(line.split()) for line in lines if "[.] 0x" not in line and "[k] 0x" not in line]
    for line in named[:40]:
        print("  " + line)


def summary(values):
    return min(values), statistics.median(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default="build/tarvik", help="the built tarvik (default build/tarvik)")
    parser.add_argument("--rounds", type=int, default=3, help="alternating rounds per size (default 3)")
    parser.add_argument("--sizes", default="16,256", help="orbit file sizes in MiB (default 16,256)")
    parser.add_argument("--timeout", type=float, default=120, help="seconds one run may take (default 120)")
    parser.add_argument("--poll-ms", type=float, default=5, help="status poll interval in ms (default 5)")
    parser.add_argument("--nginx", help="the nginx program (default: nginx on PATH or in /usr/sbin)")
    parser.add_argument("--profile", action="store_true",
                        help="record one more run of the largest size with perf and print its top entries")
    parser.add_argument("--profile-out", help="keep the perf data at this path")
    parser.add_argument("--in-process", default="build/bench/download_bench",
                        help="the in-process benchmark run afterwards (default build/bench/download_bench)")
    parser.add_argument("--no-in-process", action="store_true", help="skip the in-process benchmark")
    options = parser.parse_args()
    try:
        options.sizes = [int(size) for size in options.sizes.split(",") if size.strip()]
    except ValueError:
        parser.error("--sizes takes MiB counts separated by commas, e.g. 16,256")
    if options.rounds < 1 or not options.sizes or min(options.sizes) < 1:
        parser.error("--rounds and every size must be at least 1")
    options.program = os.path.abspath(options.program)
    if not os.access(options.program, os.X_OK):
        parser.error(f"{options.program} is not an executable; build it first")
    if options.profile and not shutil.which("perf"):
        parser.error("--profile needs perf (Debian: linux-perf)")

    signal.signal(signal.SIGTERM, _terminate)
    signal.signal(signal.SIGHUP, _terminate)
    nginx = find_nginx() if options.nginx is None else shutil.which(options.nginx)
    work = tempfile.mkdtemp(prefix="tarvik-bench-")
    desktop = None
    try:
        require_tools(nginx)
        desktop = Desktop(work)
        desktop.start()
        print(f"program {options.program}; {options.rounds} rounds per size; "
              f"work folder {work} on the same file system for both peers", flush=True)
        roots = [make_docroot(os.path.join(work, f"www-{size}"), size) for size in options.sizes]
        _, ports = start_nginx(desktop, nginx, os.path.join(work, "nginx"), roots)
        bench = Bench(options, desktop, work)

        # A first start warms the caches for both peers; it is not counted.
        bench.run_tarvik(ports[0], roots[0])
        bench.run_curl(ports[0], roots[0])

        results = {}
        for size, port, root in zip(options.sizes, ports, roots):
            tarvik, curl, peaks, maps, tarvik_cpu, curl_cpu = [], [], [], [], [], []
            for round_number in range(options.rounds):
                # The order flips every round, so neither peer always runs on the other's leftovers.
                order = ("tarvik", "curl") if round_number % 2 == 0 else ("curl", "tarvik")
                for peer in order:
                    if peer == "tarvik":
                        seconds, peak, mapped, cpu = bench.run_tarvik(port, root)
                        tarvik_cpu.append(cpu)
                        tarvik.append(seconds)
                        peaks.append(peak)
                        maps.append(mapped)
                    else:
                        seconds, cpu = bench.run_curl(port, root)
                        curl.append(seconds)
                        curl_cpu.append(cpu)
                print(f"  {size} MiB round {round_number + 1}: tarvik {tarvik[-1]:.3f} s, curl {curl[-1]:.3f} s, "
                      f"tarvik VmHWM {peaks[-1]} KiB, exec to window {maps[-1] * 1000:.0f} ms", flush=True)
            results[size] = (tarvik, curl, peaks, maps, tarvik_cpu, curl_cpu)

        print("\nsize      tarvik best/median    curl best/median      ratio of bests  VmHWM max   exec->window median")
        for size in options.sizes:
            tarvik, curl, peaks, maps, _, _ = results[size]
            t_best, t_median = summary(tarvik)
            c_best, c_median = summary(curl)
            print(f"{size:4d} MiB  {t_best:7.3f} / {t_median:7.3f} s   {c_best:7.3f} / {c_median:7.3f} s   "
                  f"{t_best / c_best:6.2f} x        {max(peaks):7d} KiB  {statistics.median(maps) * 1000:6.0f} ms")

        # The whole orbit file's size counts; the three small files add a few KiB.
        print("\nsize      user+sys CPU per MiB, best / median: tarvik (press to \"Done.\")   curl (the script)")
        for size in options.sizes:
            _, _, _, _, tarvik_cpu, curl_cpu = results[size]
            t_best, t_median = summary(tarvik_cpu)
            c_best, c_median = summary(curl_cpu)
            print(f"{size:4d} MiB  {t_best * 1000 / size:6.2f} / {t_median * 1000 / size:6.2f} ms"
                  f"{'':27s}{c_best * 1000 / size:6.2f} / {c_median * 1000 / size:6.2f} ms")

        print("\ntargets:")
        largest, smallest = max(options.sizes), min(options.sizes)
        for size in options.sizes:
            ratio = min(results[size][0]) / min(results[size][1])
            print(f"  tarvik at most {TARGET_RATIO} x curl at {size} MiB: {ratio:.2f} x -> "
                  f"{'met' if ratio <= TARGET_RATIO else 'NOT met'}")
        if largest != smallest:
            growth = max(results[largest][2]) - max(results[smallest][2])
            print(f"  VmHWM growth from {smallest} MiB to {largest} MiB under {TARGET_RSS_GROWTH_KIB} KiB: "
                  f"{growth} KiB -> {'met' if growth < TARGET_RSS_GROWTH_KIB else 'NOT met'}")
        else:
            print("  VmHWM growth: needs two sizes")
        sys.stdout.flush()

        if options.profile:
            profile = os.path.abspath(options.profile_out) if options.profile_out else os.path.join(work, "perf.data")
            index = options.sizes.index(largest)
            seconds = bench.run_tarvik(ports[index], roots[index], profile=profile)[0]
            print(f"\nprofiled run of {largest} MiB: {seconds:.3f} s to \"Done.\" (under perf, not counted)")
            report_profile(profile)
        bench.pointer.close()
    except BenchError as error:
        print(f"real_window_bench: {error}", file=sys.stderr)
        return 1
    finally:
        if desktop:
            desktop.stop()
        shutil.rmtree(work, ignore_errors=True)

    if not options.no_in_process:
        program = os.path.abspath(options.in_process)
        if os.access(program, os.X_OK):
            print(f"\nin-process benchmark ({program}):", flush=True)
            subprocess.run([program], timeout=300, check=False)
        else:
            print(f"\nin-process benchmark: {program} is not built (TARVIK_BUILD_BENCH)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

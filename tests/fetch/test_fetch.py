"""tarvik-fetch as a script or a timer runs it: the built program against a proxy on 127.0.0.1.

Each test runs the real program file with a clean environment (no display, a fresh device root)
and checks the requests that reached the proxy, the files below the device root, the output and
the exit status. Run with: test_fetch.py --program P --build-dir B --vendor-host V --mirror-host M
--version X [unittest arguments].
"""

import argparse
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recording_proxy import RecordingProxy, Reply  # noqa: E402

ARGS = None

LTO_MANAGER = "Application Data/Global Locate/Lto Manager"
GPSCT = "Application Data/Global Locate/Gpsct"
FILES = {
    "time": f"{LTO_MANAGER}/DownloadTime.txt",
    "ntp": f"{LTO_MANAGER}/NtpList.txt",
    "orbit": f"{GPSCT}/lto.dat",
    "status": f"{GPSCT}/svstatus.txt",
}
MIRROR_PAGE = "kestrune.txt"
ORDER = ["time", "ntp", "orbit", "status"]


def vendor(path):
    return f"http://{ARGS.vendor_host}{path}"


def mirror(path):
    return f"http://{ARGS.mirror_host}{path}"


def two_day_urls():
    return {"time": vendor("/cgi-bin/now"), "ntp": vendor("/ntp.txt"),
            "orbit": vendor("/2day/latest/lto.dat"), "status": vendor("/2day/latest/svstatus.txt")}


def seven_day_urls():
    return dict(two_day_urls(), orbit=vendor("/7day/latest/lto.dat"), status=vendor("/7day/latest/svstatus.txt"))


def mirror_urls():
    return {"time": mirror("/gps/DownloadTime.txt"), "ntp": mirror("/gps/NtpList.txt"),
            "orbit": mirror("/gps/lto.dat"), "status": mirror("/gps/svstatus.txt")}


def body_of(url, size=None):
    """A body that names its URL, so a file shows which request filled it."""
    line = f"reply of {url}\n".encode()
    return line * (size // len(line) + 1) if size else line


def every_url():
    urls = set(two_day_urls().values()) | set(seven_day_urls().values()) | set(mirror_urls().values())
    return urls | {mirror("/gps/2day.php"), mirror("/gps/10day.php")}


def bodies():
    # The orbit data is the big one, so it arrives in several blocks.
    big = {vendor("/2day/latest/lto.dat"), vendor("/7day/latest/lto.dat"), mirror("/gps/lto.dat")}
    return {url: body_of(url, 10000 if url in big else None) for url in every_url()}


class Run:
    def __init__(self, returncode, stdout, stderr, elapsed):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.elapsed = elapsed

    def failure_lines(self):
        """The failures' own lines, without the explanation indented under each."""
        return [line for line in self.stderr.decode().splitlines() if not line.startswith("  ")]

    def explanations(self):
        """The explanation under each failure line, in order ("" where a failure has none)."""
        lines = self.stderr.decode().splitlines()
        return [lines[i + 1][2:] if i + 1 < len(lines) and lines[i + 1].startswith("  ") else ""
                for i, line in enumerate(lines) if not line.startswith("  ")]


class FetchCase(unittest.TestCase):
    program = None

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tarvik-fetch-test.")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.device = self.make_device_root("device")
        self.program = ARGS.program

    def make_device_root(self, name):
        root = os.path.join(self.work, name)
        for folder in (LTO_MANAGER, GPSCT):
            os.makedirs(os.path.join(root, folder))
        return root

    def environment(self, proxy_port, extra=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.work, "LANG": "C.UTF-8",
               "TARVIK_DEVICE_ROOT": self.device}
        if proxy_port is not None:
            env["http_proxy"] = f"http://127.0.0.1:{proxy_port}"
        # The sanitizer builds are told how to report through these.
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(extra or {})
        # None in extra takes the variable away.
        return {name: value for name, value in env.items() if value is not None}

    def run_fetch(self, arguments, proxy_port, extra_env=None, program=None):
        started = time.monotonic()
        done = subprocess.run([program or self.program, *arguments], env=self.environment(proxy_port, extra_env),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        return Run(done.returncode, done.stdout, done.stderr, time.monotonic() - started)

    def read(self, name, root=None):
        path = os.path.join(root or self.device, FILES.get(name, name))
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def fill_previous(self):
        for name in ORDER:
            with open(os.path.join(self.device, FILES[name]), "wb") as f:
                f.write(f"previous {name}\n".encode())

    def progress_lines(self, urls, replies):
        """The lines a pipe gets for a plain run of the files in urls (name -> URL)."""
        lines = ["Please Wait"]
        for slot, name in enumerate(ORDER, start=1):
            if name in urls:
                lines.append(f"File {slot}/4 :Downloaded {len(replies[urls[name]].body)} bytes")
        return lines + ["Done."]


class OptionTest(FetchCase):
    """Each option's effect on the requests that reach the server and on the files written."""

    def test_options_choose_the_requests_and_the_files(self):
        other_root = self.make_device_root("other")
        cases = [
            # arguments, the files fetched with their URLs in order, the mirror page's URL
            ([], two_day_urls(), None),
            (["--seven-days"], seven_day_urls(), None),
            (["--mirror"], mirror_urls(), mirror("/gps/2day.php")),
            (["--mirror", "--seven-days"], mirror_urls(), mirror("/gps/10day.php")),
            (["--only", "orbit,status"], {k: two_day_urls()[k] for k in ("orbit", "status")}, None),
            (["--only=status,time"], {k: two_day_urls()[k] for k in ("time", "status")}, None),
            (["--only", "ntp,ntp"], {"ntp": two_day_urls()["ntp"]}, None),
            (["--only", "time", "--only", "status"], {"status": two_day_urls()["status"]}, None),
            (["--seven-days", "--only", "orbit"], {"orbit": seven_day_urls()["orbit"]}, None),
            (["--device-root", other_root], two_day_urls(), None),
            (["--device-root=" + other_root, "--only", "time"], {"time": two_day_urls()["time"]}, None),
            (["--quiet"], two_day_urls(), None),
            (["--if-present"], two_day_urls(), None),
        ]
        replies = {url: Reply(body) for url, body in bodies().items()}
        for arguments, fetched, mirror_page in cases:
            with self.subTest(arguments=arguments):
                for root in (self.device, other_root):
                    shutil.rmtree(root)
                    self.make_device_root(os.path.basename(root))
                with RecordingProxy(replies) as proxy:
                    run = self.run_fetch(arguments, proxy.port)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, b"")
                expected_urls = ([mirror_page] if mirror_page else []) + [fetched[n] for n in ORDER if n in fetched]
                self.assertEqual(proxy.urls(), expected_urls)

                written = other_root if any(a.startswith("--device-root") for a in arguments) else self.device
                unused = self.device if written == other_root else other_root
                for name in ORDER:
                    expected = replies[fetched[name]].body if name in fetched else None
                    self.assertEqual(self.read(name, written), expected, name)
                    self.assertIsNone(self.read(name, unused), name)
                self.assertEqual(self.read(MIRROR_PAGE, written), replies[mirror_page].body if mirror_page else None)

                if "--quiet" in arguments:
                    self.assertEqual(run.stdout, b"")
                elif not mirror_page:
                    self.assertEqual(run.stdout.decode().splitlines(), self.progress_lines(fetched, replies))
                else:
                    # The preliminary page comes before the slots are counted, as file 0.
                    self.assertEqual(run.stdout.decode().splitlines(),
                                     ["download from kestrune",
                                      f"File 0/4 :Downloaded {len(replies[mirror_page].body)} bytes",
                                      *self.progress_lines(fetched, replies)])

    def test_usage_errors_exit_2_before_any_request(self):
        cases = [
            # arguments, what the one line on stderr must name
            (["--bogus"], "unknown option '--bogus'"),
            (["-q"], "unknown option '-q'"),
            (["--seven"], "unknown option '--seven'"),
            (["now"], "unexpected argument 'now'"),
            (["--", "--quiet"], "unexpected argument '--quiet'"),
            (["--only"], "option '--only' needs a value"),
            (["--device-root"], "option '--device-root' needs a value"),
            (["--only", ""], "the list of --only is empty"),
            (["--only", "time,,ntp"], "empty item"),
            (["--only", "orbit,"], "empty item"),
            (["--only", "gps"], "unknown file 'gps'"),
            (["--only", "Time"], "unknown file 'Time'"),
            (["--device-root", ""], "the folder of --device-root is empty"),
            (["--seven-days=yes"], "option '--seven-days' takes no value"),
            (["--quiet", "--bogus"], "unknown option '--bogus'"),
            (["--if-present=yes"], "option '--if-present' takes no value"),
            (["--show-device-root=/tmp"], "option '--show-device-root' takes no value"),
        ]
        with RecordingProxy({}) as proxy:
            for arguments, named in cases:
                with self.subTest(arguments=arguments):
                    run = self.run_fetch(arguments, proxy.port)
                    self.assertEqual(run.returncode, 2)
                    self.assertEqual(run.stdout, b"")
                    lines = run.stderr.decode().splitlines()
                    self.assertTrue(lines[0].startswith("tarvik-fetch: "), lines[0])
                    self.assertIn(named, lines[0])
                    self.assertEqual(lines[1], "Usage: tarvik-fetch [OPTION]...")
            self.assertEqual(proxy.urls(), [])
        self.assertEqual(os.listdir(os.path.join(self.device, GPSCT)), [])

    def test_help_and_version_print_and_fetch_nothing(self):
        with RecordingProxy({}) as proxy:
            help_run = self.run_fetch(["--help"], proxy.port)
            version_run = self.run_fetch(["--version"], proxy.port)
            self.assertEqual(proxy.urls(), [])
        self.assertEqual(help_run.returncode, 0)
        self.assertEqual(help_run.stderr, b"")
        usage = help_run.stdout.decode()
        self.assertTrue(usage.startswith("Usage: tarvik-fetch [OPTION]...\n"), usage)
        for option in ("--seven-days", "--mirror", "--only LIST", "--device-root DIR", "--if-present",
                       "--show-device-root", "--quiet", "--help", "--version"):
            self.assertIn(option, usage)
        self.assertEqual((version_run.returncode, version_run.stdout, version_run.stderr),
                         (0, f"tarvik-fetch {ARGS.version}\n".encode(), b""))


class ExitStatusTest(FetchCase):
    """The exit status over the faults a run can meet; a failed file keeps its previous content."""

    def test_faults_exit_1_and_keep_the_previous_files(self):
        urls = two_day_urls()
        good = {url: Reply(body) for url, body in bodies().items()}
        cases = [
            # name, replies, proxy ("open", "closed" or "unresolved"), arguments, folder to remove,
            # the failure lines, the files that must keep their previous content
            ("refused", good, "closed", [], None, ["HttpSendRequest failed: 12029"] * 4, ORDER),
            ("not resolved", good, "unresolved", [], None, ["HttpSendRequest failed: 12007"] * 4, ORDER),
            ("HTTP 404", dict(good, **{urls["orbit"]: Reply(b"gone\n", status=404)}), "open", [], None,
             ["HTTP status 404"], ["orbit"]),
            ("cut body", dict(good, **{urls["ntp"]: Reply(body_of(urls["ntp"], 9000), piece=4500, pause=0.05,
                                                             cut=True)}), "open", [], None,
             ["InternetReadFile failed: 12030"], ["ntp"]),
            ("mirror page 404", dict(good, **{mirror("/gps/2day.php"): Reply(b"no\n", status=404)}), "open",
             ["--mirror"], None, ["HTTP status 404"], []),
            ("quiet refused", good, "closed", ["--quiet"], None, ["HttpSendRequest failed: 12029"] * 4, ORDER),
            ("no fault", good, "open", [], None, [], []),
        ]
        for name, replies, proxy_kind, arguments, removed, failures, kept in cases:
            with self.subTest(name):
                shutil.rmtree(self.device)
                self.make_device_root("device")
                self.fill_previous()
                if removed:
                    shutil.rmtree(os.path.join(self.device, removed))
                with RecordingProxy(replies) as proxy:
                    port = proxy.port
                    if proxy_kind == "closed":
                        # A port that was just in use and is closed now refuses the connection.
                        with RecordingProxy({}) as closed:
                            port = closed.port
                    if proxy_kind == "unresolved":
                        # The proxy's name is under .invalid, so it never resolves, whatever the build's hosts.
                        run = self.run_fetch(arguments, None, {"http_proxy": "http://proxy.invalid:3128"})
                    else:
                        run = self.run_fetch(arguments, port)
                self.assertEqual(run.returncode, 1 if failures else 0, run.stderr)
                self.assertEqual(run.failure_lines(), [f"tarvik-fetch: {text}" for text in failures])
                # Every failure carries the platform's plain-words explanation under it.
                for explanation in run.explanations():
                    self.assertTrue(explanation, run.stderr)
                if "--quiet" in arguments:
                    self.assertEqual(run.stdout, b"")
                file_urls = mirror_urls() if "--mirror" in arguments else urls
                for file in ORDER:
                    if removed and FILES[file].startswith(removed):
                        self.assertIsNone(self.read(file), file)
                    elif file in kept:
                        self.assertEqual(self.read(file), f"previous {file}\n".encode(), file)
                    else:
                        self.assertEqual(self.read(file), replies[file_urls[file]].body, file)
                # Nothing half-written stays behind.
                for folder in (LTO_MANAGER, GPSCT):
                    path = os.path.join(self.device, folder)
                    if os.path.isdir(path):
                        self.assertEqual([f for f in os.listdir(path) if f.startswith(".")], [])


def render_terminal(output):
    """The lines a terminal shows at the end: "\\r" goes back to the line's start, ESC [K clears to its end."""
    lines = []
    for raw in output.split("\n"):
        line, position = "", 0
        for part in re.split(r"(\r|\x1b\[K)", raw):
            if part == "\r":
                position = 0
            elif part == "\x1b[K":
                line = line[:position]
            elif part:
                line = line[:position] + part + line[position + len(part):]
                position += len(part)
        lines.append(line)
    if lines and lines[-1] == "":
        lines.pop()
    return lines


class DeviceRootTest(FetchCase):
    """Where the files go, how that was chosen, and a handheld that is not there."""

    def save_choice(self, folder):
        config = os.path.join(self.work, "config")
        os.makedirs(os.path.join(config, "tarvik"), exist_ok=True)
        with open(os.path.join(config, "tarvik", "tarvik.conf"), "w") as f:
            f.write(f"# the person's choice\n[Device]\nRoot={folder}\n")
        return os.path.join(config, "tarvik", "tarvik.conf")

    def test_the_first_source_present_names_the_root(self):
        given = self.make_device_root("given")
        saved = self.make_device_root("saved")
        conf = self.save_choice(saved)
        default = os.path.join(self.work, "data", "tarvik", "device")
        data = {"XDG_DATA_HOME": os.path.join(self.work, "data")}
        config = {"XDG_CONFIG_HOME": os.path.join(self.work, "config")}
        no_config = {"XDG_CONFIG_HOME": os.path.join(self.work, "no-config")}
        cases = [
            # name, arguments, environment, the root, how it was chosen
            ("option first", ["--device-root", given], dict(config, **data), given, "--device-root"),
            ("then the variable", [], dict(config, **data), self.device, "TARVIK_DEVICE_ROOT"),
            ("then the saved choice", [], dict(config, TARVIK_DEVICE_ROOT=None, **data), saved,
             f"the folder saved in {conf}"),
            ("then the default folder", [], dict(no_config, TARVIK_DEVICE_ROOT=None, **data), default,
             "the default folder (no handheld is mounted)"),
            ("an empty variable counts as unset", [], dict(config, TARVIK_DEVICE_ROOT="", **data), saved,
             f"the folder saved in {conf}"),
        ]
        with RecordingProxy({}) as proxy:
            for name, arguments, env, root, chosen in cases:
                with self.subTest(name):
                    run = self.run_fetch(["--show-device-root", *arguments], proxy.port, env)
                    self.assertEqual((run.returncode, run.stderr), (0, b""))
                    self.assertEqual(run.stdout.decode(), f"{root}\nfrom {chosen}\n")
            self.assertEqual(proxy.urls(), [])

    def test_a_missing_handheld_sends_nothing(self):
        nowhere = os.path.join(self.work, "nowhere")
        saved_conf = self.save_choice(nowhere)
        default = os.path.join(self.work, "data", "tarvik", "device")
        data = {"XDG_DATA_HOME": os.path.join(self.work, "data")}
        gpsct = os.path.join(self.device, GPSCT)
        lto_manager = os.path.join(self.device, LTO_MANAGER)
        from_variable = f"the device root {self.device} comes from TARVIK_DEVICE_ROOT"
        cases = [
            # name, arguments, environment, folder to remove, exit status, the line on stderr ("" for none)
            ("no root", [], {"TARVIK_DEVICE_ROOT": nowhere}, None, 1,
             f"the device root {nowhere} is missing; it comes from TARVIK_DEVICE_ROOT"),
            ("no Gpsct", [], {}, GPSCT, 1, f"the folder {gpsct} is missing; {from_variable}"),
            ("no Lto Manager", [], {}, LTO_MANAGER, 1, f"the folder {lto_manager} is missing; {from_variable}"),
            ("no Global Locate", [], {}, "Application Data/Global Locate", 1,
             f"the folder {self.device}/Application Data/Global Locate is missing; {from_variable}"),
            ("given root", ["--device-root", nowhere], {}, None, 1,
             f"the device root {nowhere} is missing; it comes from --device-root"),
            ("saved root", [], {"TARVIK_DEVICE_ROOT": None, "XDG_CONFIG_HOME": os.path.join(self.work, "config")},
             None, 1, f"the device root {nowhere} is missing; it comes from the folder saved in {saved_conf}"),
            ("default root", [], dict(TARVIK_DEVICE_ROOT=None, **data), None, 1,
             f"the device root {default} is missing; it comes from the default folder (no handheld is mounted)"),
            ("quiet still tells", ["--quiet"], {}, GPSCT, 1, f"the folder {gpsct} is missing; {from_variable}"),
            ("if present", ["--if-present"], {}, GPSCT, 0, f"the folder {gpsct} is missing; {from_variable}"),
            ("if present, quiet", ["--if-present", "--quiet"], {}, GPSCT, 0, ""),
        ]
        replies = {url: Reply(body) for url, body in bodies().items()}
        with RecordingProxy(replies) as proxy:
            for name, arguments, env, removed, status, line in cases:
                with self.subTest(name):
                    shutil.rmtree(self.device)
                    self.make_device_root("device")
                    if removed:
                        shutil.rmtree(os.path.join(self.device, removed))
                    run = self.run_fetch(arguments, proxy.port, env)
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertEqual(run.stderr.decode(), f"tarvik-fetch: {line}\n" if line else "")
                    self.assertEqual(run.stdout, b"")
            self.assertEqual(proxy.urls(), [])


class OutputTest(FetchCase):
    """A slow body: one rewriting line on a terminal, a bounded number of lines in a pipe."""

    # The client hands the body on in blocks of 4096 bytes; each block comes on its own.
    BLOCK = 4096
    SLOW_BLOCKS = 60

    def slow_replies(self):
        replies = {url: Reply(body) for url, body in bodies().items()}
        orbit = two_day_urls()["orbit"]
        # Many blocks, spread over more than a second.
        size = self.BLOCK * self.SLOW_BLOCKS
        replies[orbit] = Reply(body_of(orbit, size)[:size], piece=self.BLOCK, pause=0.02)
        return replies

    def test_a_pipe_gets_one_line_per_stage_and_per_file(self):
        replies = self.slow_replies()
        with RecordingProxy(replies) as proxy:
            run = self.run_fetch([], proxy.port)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.decode().splitlines(), self.progress_lines(two_day_urls(), replies))
        self.assertNotIn(b"\r", run.stdout)
        self.assertNotIn(b"\x1b", run.stdout)

    def test_a_reader_that_goes_away_does_not_stop_the_run(self):
        replies = self.slow_replies()
        with RecordingProxy(replies) as proxy:
            reader, writer = os.pipe()
            os.close(reader)
            try:
                done = subprocess.run([self.program], env=self.environment(proxy.port), stdin=subprocess.DEVNULL,
                                      stdout=writer, stderr=subprocess.PIPE, timeout=30)
            finally:
                os.close(writer)
            self.assertEqual(len(proxy.urls()), 4)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        for name in ORDER:
            self.assertEqual(self.read(name), replies[two_day_urls()[name]].body, name)

    def test_a_terminal_gets_one_line_rewritten_at_most_every_100_ms(self):
        replies = self.slow_replies()
        with RecordingProxy(replies) as proxy:
            started = time.monotonic()
            returncode, output = self.run_on_terminal(proxy.port)
            elapsed = time.monotonic() - started
        self.assertEqual(returncode, 0, output)

        orbit_total = len(replies[two_day_urls()["orbit"]].body)
        draws = [int(n) for n in re.findall(r"\r\x1b\[KFile 3/4 :Downloaded (\d+) bytes", output)]
        # It was drawn while the body arrived, and not once per block.
        self.assertGreaterEqual(len(draws), 3, output)
        self.assertLess(len(draws), self.SLOW_BLOCKS / 2)
        self.assertLessEqual(len(draws), elapsed / 0.1 + 2)
        self.assertEqual(draws, sorted(draws))
        self.assertEqual(draws[-1], orbit_total)
        # The draws share one line, which keeps the final count.
        first = output.index("File 3/4")
        last_draw = output.rindex("\r\x1b[KFile 3/4")
        self.assertNotIn("\n", output[first:last_draw])
        self.assertEqual(render_terminal(output), self.progress_lines(two_day_urls(), replies))

    def test_a_failure_on_the_same_terminal_gets_a_line_of_its_own(self):
        replies = {url: Reply(body) for url, body in bodies().items()}
        orbit = two_day_urls()["orbit"]
        replies[orbit] = Reply(body_of(orbit, 3 * self.BLOCK)[:3 * self.BLOCK], piece=self.BLOCK, pause=0.2, cut=True)
        with RecordingProxy(replies) as proxy:
            returncode, output = self.run_on_terminal(proxy.port, stderr_too=True)
        self.assertEqual(returncode, 1, output)
        expected = self.progress_lines(two_day_urls(), replies)
        expected[3:4] = [f"File 3/4 :Downloaded {3 * self.BLOCK} bytes", "tarvik-fetch: InternetReadFile failed: 12030"]
        screen = render_terminal(output)
        # The explanation is indented under the failure; the progress goes on below it.
        self.assertTrue(screen[5].startswith("  ") and "before the whole file arrived" in screen[5], screen)
        self.assertEqual(screen[:5] + screen[6:], expected)

    def run_on_terminal(self, proxy_port, stderr_too=False):
        """Runs with stdout (and stderr, if asked) on a pseudo-terminal without newline translation;
        returns the exit status and the terminal's whole output."""
        leader, follower = pty.openpty()
        attributes = termios.tcgetattr(follower)
        attributes[1] &= ~termios.ONLCR
        termios.tcsetattr(follower, termios.TCSANOW, attributes)
        process = subprocess.Popen([self.program], env=self.environment(proxy_port), stdin=subprocess.DEVNULL,
                                   stdout=follower, stderr=follower if stderr_too else subprocess.PIPE)
        os.close(follower)
        chunks = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([leader], [], [], 0.5)
            if ready:
                try:
                    data = os.read(leader, 65536)
                except OSError:
                    break
                if not data:
                    break
                chunks.append(data)
            elif process.poll() is not None:
                break
        os.close(leader)
        process.wait(timeout=10)
        if not stderr_too:
            self.assertEqual(process.stderr.read(), b"")
            process.stderr.close()
        return process.returncode, b"".join(chunks).decode()


class SignalTest(FetchCase):
    """SIGTERM (a stopped timer), SIGHUP (a closed terminal) and SIGINT (Ctrl+C) during a body."""

    def test_an_ending_signal_during_a_body_ends_the_run_by_that_signal(self):
        urls = two_day_urls()
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.fill_previous()
                replies = {url: Reply(body) for url, body in bodies().items()}
                # The orbit data would take several seconds, a block every tenth of a second.
                replies[urls["orbit"]] = Reply(body_of(urls["orbit"], 40 * 4096), piece=4096, pause=0.1)
                gpsct = os.path.join(self.device, GPSCT)
                with RecordingProxy(replies) as proxy:
                    child = subprocess.Popen([self.program], env=self.environment(proxy.port),
                                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE)
                    deadline = time.monotonic() + 10
                    while time.monotonic() < deadline and not any(
                            name.startswith(".lto.dat.") for name in os.listdir(gpsct)):
                        time.sleep(0.01)
                    self.assertTrue(any(name.startswith(".lto.dat.") for name in os.listdir(gpsct)),
                                    "the orbit body never started")
                    sent = time.monotonic()
                    child.send_signal(sig)
                    stdout, stderr = child.communicate(timeout=10)
                    ended = time.monotonic() - sent
                    requested = proxy.urls()
                self.assertEqual(child.returncode, -sig, stderr)
                self.assertLess(ended, 1.0, "the run ends at its next wait, not at the end of the body")
                # The file in flight keeps its previous content and leaves nothing behind; the
                # files before it are the new ones, the one after it was never asked for.
                self.assertEqual(self.read("orbit"), b"previous orbit\n")
                self.assertEqual([name for name in os.listdir(gpsct) if name.startswith(".")], [])
                self.assertEqual(self.read("time"), replies[urls["time"]].body)
                self.assertEqual(self.read("status"), b"previous status\n")
                self.assertNotIn(urls["status"], requested)
                # Neither a failure nor "Done." is reported for a run that was stopped.
                self.assertEqual(stderr, b"")
                self.assertNotIn(b"Done.", stdout)


class ConcurrentTest(FetchCase):
    """Two runs at once on one device root: each file is afterwards one whole reply."""

    def test_two_runs_at_once_leave_every_file_whole(self):
        urls = two_day_urls()
        replies = {}
        for name in ORDER:
            url = urls[name]
            # Each request gets its own reply, dripped slowly so the two runs overlap. The
            # orbit file's first reply also waits for the second request before it ends: one
            # run may start late on a loaded machine, and the runs must still meet.
            versions = [f"run {i} of {url}\n".encode() * 400 for i in (1, 2)]
            hold = 2 if name == "orbit" else None
            replies[url] = [Reply(v, piece=1000, pause=0.02, hold_until=hold) for v in versions]
        whole = {name: {r.body for r in replies[urls[name]]} for name in ORDER}
        with RecordingProxy(replies) as proxy:
            results = [None, None]

            def run(index):
                results[index] = self.run_fetch(["--quiet"], proxy.port)

            threads = [threading.Thread(target=run, args=(i,)) for i in (0, 1)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            requests = list(proxy.requests)
            finished = dict(proxy.finished)
        for result in results:
            self.assertEqual((result.returncode, result.stderr), (0, b""))
        # The runs did overlap: the orbit file's second request came before its first reply ended.
        orbit_arrivals = sorted(at for url, at in requests if url == urls["orbit"])
        self.assertEqual(len(orbit_arrivals), 2)
        self.assertLess(orbit_arrivals[1], min(finished[urls["orbit"]]))
        for name in ORDER:
            content = self.read(name)
            self.assertTrue(content in whole[name], f"{name} is not one whole reply ({len(content or b'')} bytes)")
        for folder in (LTO_MANAGER, GPSCT):
            self.assertEqual(sorted(f for f in os.listdir(os.path.join(self.device, folder)) if f.startswith(".")), [])


class InstalledTest(FetchCase):
    """The installed program and units: run without a display, and verified by systemd."""

    def setUp(self):
        super().setUp()
        self.prefix = os.path.join(self.work, "prefix")
        done = subprocess.run([ARGS.cmake, "--install", ARGS.build_dir, "--prefix", self.prefix],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.installed = os.path.join(self.prefix, "bin", "tarvik-fetch")
        self.units = os.path.join(self.prefix, "lib", "systemd", "user")

    def test_installed_program_runs_without_a_display(self):
        replies = {url: Reply(body) for url, body in bodies().items()}
        with RecordingProxy(replies) as proxy:
            run = self.run_fetch([], proxy.port, program=self.installed)
        self.assertNotIn("DISPLAY", self.environment(0))
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(proxy.urls(), [two_day_urls()[n] for n in ORDER])
        for name in ORDER:
            self.assertEqual(self.read(name), replies[two_day_urls()[name]].body)
        # It does not even load a display library.
        needed = subprocess.run([ARGS.readelf, "-d", self.installed], capture_output=True, text=True).stdout
        self.assertIn("libcurl", needed)
        self.assertNotRegex(needed, r"lib(gtk|gdk|X11)")

    def verify(self, *units):
        runtime = tempfile.mkdtemp(prefix="runtime.", dir=self.work)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, MANPATH=os.path.join(self.prefix, "share", "man"))
        return subprocess.run([ARGS.systemd_analyze, "--user", "verify", *units], env=env, capture_output=True,
                              text=True, timeout=60)

    def unit_lines(self, name):
        with open(os.path.join(self.units, name)) as f:
            return [line.strip() for line in f if line.strip() and not line.startswith("#")]

    def test_installed_units_pass_systemd_analyze_verify(self):
        service = os.path.join(self.units, "tarvik-fetch.service")
        timer = os.path.join(self.units, "tarvik-fetch.timer")
        done = self.verify(service, timer)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stderr, "")

        service_lines = self.unit_lines("tarvik-fetch.service")
        self.assertIn("Type=oneshot", service_lines)
        self.assertIn(f"ExecStart={self.installed} --if-present $TARVIK_FETCH_OPTIONS", service_lines)
        self.assertIn("EnvironmentFile=-%h/.config/tarvik/fetch.env", service_lines)
        timer_lines = self.unit_lines("tarvik-fetch.timer")
        for line in ("OnCalendar=daily", "Persistent=true", "RandomizedDelaySec=1h", "WantedBy=timers.target"):
            self.assertIn(line, timer_lines)
        # Installed, not enabled: no unit is linked into a target's wants.
        self.assertEqual([d for d, _, _ in os.walk(self.prefix) if d.endswith(".wants")], [])

        # The verification looks at the program the service starts: without it, it fails.
        os.rename(self.installed, self.installed + ".away")
        self.assertNotEqual(self.verify(service, timer).returncode, 0)


class PackageTest(FetchCase):
    """The .deb carries the program, its manual page and both units, with the service naming /usr/bin."""

    def test_package_holds_the_program_and_the_units_for_usr(self):
        out = os.path.join(self.work, "package")
        done = subprocess.run([ARGS.cpack, "--config", os.path.join(ARGS.build_dir, "CPackConfig.cmake"), "-B", out],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        packages = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(packages), 1, packages)
        root = os.path.join(self.work, "root")
        done = subprocess.run([ARGS.dpkg_deb, "-x", os.path.join(out, packages[0]), root], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)

        for path in ("usr/bin/tarvik-fetch", "usr/share/man/man1/tarvik-fetch.1.gz",
                     "usr/lib/systemd/user/tarvik-fetch.service", "usr/lib/systemd/user/tarvik-fetch.timer"):
            self.assertTrue(os.path.isfile(os.path.join(root, path)), path)
        with open(os.path.join(root, "usr/lib/systemd/user/tarvik-fetch.service")) as f:
            self.assertIn("ExecStart=/usr/bin/tarvik-fetch --if-present $TARVIK_FETCH_OPTIONS\n", f.read())
        version = subprocess.run([os.path.join(root, "usr/bin/tarvik-fetch"), "--version"], capture_output=True,
                                 env=self.environment(None))
        self.assertEqual(version.stdout, f"tarvik-fetch {ARGS.version}\n".encode())


def main():
    parser = argparse.ArgumentParser()
    for name in ("--program", "--build-dir", "--cmake", "--readelf", "--systemd-analyze", "--vendor-host",
                 "--mirror-host", "--version", "--cpack", "--dpkg-deb"):
        parser.add_argument(name, required=True)
    global ARGS
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

"""tarvik-fetch as a script or a timer runs it: the built program against a proxy on 127.0.0.1.

Each test runs the real program file with a clean environment (no display, a fresh device root)
and checks the requests that reached the proxy, the files below the device root, the output and
the exit status. Run with: test_fetch.py --program P --build-dir B --vendor-host V --mirror-host M
--version X [unittest arguments].
"""

import argparse
import contextlib
import ctypes
import json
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))
from recording_proxy import RecordingProxy, Reply  # noqa: E402
from run_environment import FILES, GPSCT, LTO_MANAGER, ORDER, make_device_root, sanitizer_settings  # noqa: E402

ARGS = None

MIRROR_PAGE = "kestrune.txt"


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
        return make_device_root(os.path.join(self.work, name))

    def environment(self, proxy_port, extra=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.work, "LANG": "C.UTF-8",
               "TARVIK_DEVICE_ROOT": self.device}
        if proxy_port is not None:
            env["http_proxy"] = f"http://127.0.0.1:{proxy_port}"
        env.update(sanitizer_settings())
        env.update(extra or {})
        # None in extra takes the variable away.
        return {name: value for name, value in env.items() if value is not None}

    def run_fetch(self, arguments, proxy_port, extra_env=None, program=None, cwd=None):
        started = time.monotonic()
        done = subprocess.run([program or self.program, *arguments], env=self.environment(proxy_port, extra_env),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30, cwd=cwd)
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
        two_day, seven_day = two_day_urls(), seven_day_urls()
        cases = [
            # arguments, the files fetched with their URLs in order, the mirror page's URL,
            # whether the files go below the other root, whether stdout stays empty
            ([], two_day, None, False, False),
            (["--seven-days"], seven_day, None, False, False),
            (["-7"], seven_day, None, False, False),
            (["--mirror"], mirror_urls(), mirror("/gps/2day.php"), False, False),
            (["-m"], mirror_urls(), mirror("/gps/2day.php"), False, False),
            (["--mirror", "--seven-days"], mirror_urls(), mirror("/gps/10day.php"), False, False),
            (["-m7"], mirror_urls(), mirror("/gps/10day.php"), False, False),
            (["-7", "-m"], mirror_urls(), mirror("/gps/10day.php"), False, False),
            (["--only", "orbit,status"], {k: two_day[k] for k in ("orbit", "status")}, None, False, False),
            (["--only=status,time"], {k: two_day[k] for k in ("time", "status")}, None, False, False),
            (["--only", "ntp,ntp"], {"ntp": two_day["ntp"]}, None, False, False),
            (["--only", "time", "--only", "status"], {"status": two_day["status"]}, None, False, False),
            (["--seven-days", "--only", "orbit"], {"orbit": seven_day["orbit"]}, None, False, False),
            (["--device-root", other_root], two_day, None, True, False),
            (["--device-root=" + other_root, "--only", "time"], {"time": two_day["time"]}, None, True, False),
            (["-d", other_root], two_day, None, True, False),
            (["-d" + other_root], two_day, None, True, False),
            (["-q7d", other_root, "--only", "orbit"], {"orbit": seven_day["orbit"]}, None, True, True),
            (["--quiet"], two_day, None, False, True),
            (["-q"], two_day, None, False, True),
            (["-7q"], seven_day, None, False, True),
            (["--if-present"], two_day, None, False, False),
        ]
        replies = {url: Reply(body) for url, body in bodies().items()}
        for arguments, fetched, mirror_page, to_other_root, quiet in cases:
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

                written, unused = (other_root, self.device) if to_other_root else (self.device, other_root)
                for name in ORDER:
                    expected = replies[fetched[name]].body if name in fetched else None
                    self.assertEqual(self.read(name, written), expected, name)
                    self.assertIsNone(self.read(name, unused), name)
                self.assertEqual(self.read(MIRROR_PAGE, written), replies[mirror_page].body if mirror_page else None)

                if quiet:
                    self.assertEqual(run.stdout, b"")
                elif not mirror_page:
                    self.assertEqual(run.stdout.decode().splitlines(), self.progress_lines(fetched, replies))
                else:
                    # The preliminary page comes before the slots are counted, as file 0.
                    self.assertEqual(run.stdout.decode().splitlines(),
                                     ["download from kestrune",
                                      f"File 0/4 :Downloaded {len(replies[mirror_page].body)} bytes",
                                      *self.progress_lines(fetched, replies)])

    def test_a_value_that_starts_with_a_dash_is_the_options_value(self):
        # A device root in the current folder whose name starts with "-", after a long or a short option.
        self.make_device_root("-q7")
        replies = {url: Reply(body) for url, body in bodies().items()}
        for arguments in (["--device-root", "-q7"], ["-d", "-q7"], ["-qd", "-q7"]):
            with self.subTest(arguments=arguments):
                shutil.rmtree(os.path.join(self.work, "-q7"))
                self.make_device_root("-q7")
                with RecordingProxy(replies) as proxy:
                    run = self.run_fetch([*arguments, "--only", "orbit"], proxy.port, cwd=self.work)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                # Neither quiet nor seven days: "-q7" was the folder.
                self.assertEqual(proxy.urls(), [two_day_urls()["orbit"]])
                self.assertEqual(self.read("orbit", os.path.join(self.work, "-q7")),
                                 replies[two_day_urls()["orbit"]].body)
                self.assertIsNone(self.read("orbit"))
                self.assertEqual(run.stdout == b"", "-qd" in arguments)

    def test_usage_errors_exit_2_before_any_request(self):
        cases = [
            # arguments, the problem that the first line on stderr names
            (["--bogus"], "unknown option '--bogus'"),
            (["--x"], "unknown option '--x'"),
            (["-x"], "unknown option '-x'"),
            (["-q7x"], "unknown option '-x'"),
            (["-Q"], "unknown option '-Q'"),
            (["-q=1"], "unknown option '-='"),
            (["--seven"], "unknown option '--seven'"),
            (["now"], "unexpected argument 'now'"),
            (["-"], "unexpected argument '-'"),
            (["--", "--quiet"], "unexpected argument '--quiet'"),
            (["--", "-q"], "unexpected argument '-q'"),
            (["--only"], "option '--only' needs a value"),
            (["--device-root"], "option '--device-root' needs a value"),
            (["-d"], "option '-d' needs a value"),
            (["-qd"], "option '-d' needs a value"),
            (["--only", ""], "the list of --only is empty"),
            (["--only", "time,,ntp"], "the list of --only has an empty item: 'time,,ntp'"),
            (["--only", "orbit,"], "the list of --only has an empty item: 'orbit,'"),
            (["--only", "gps"], "unknown file 'gps' in --only (use time, ntp, orbit, status)"),
            (["--only", "Time"], "unknown file 'Time' in --only (use time, ntp, orbit, status)"),
            (["--device-root", ""], "the folder of --device-root is empty"),
            (["-d", ""], "the folder of --device-root is empty"),
            (["--seven-days=yes"], "option '--seven-days' takes no value"),
            (["--quiet", "--bogus"], "unknown option '--bogus'"),
            # The first problem counts, short or long, and a long option's value is not read as options.
            (["--bogus", "-x"], "unknown option '--bogus'"),
            (["-x", "--bogus"], "unknown option '-x'"),
            (["--only", "-x"], "unknown file '-x' in --only (use time, ntp, orbit, status)"),
            (["-q", "now"], "unexpected argument 'now'"),
            (["--if-present=yes"], "option '--if-present' takes no value"),
            (["--show-device-root=/tmp"], "option '--show-device-root' takes no value"),
            (["--status=yes"], "option '--status' takes no value"),
            (["--watch=yes"], "option '--watch' takes no value"),
            (["--no-notify=yes"], "option '--no-notify' takes no value"),
            (["--max-age"], "option '--max-age' needs a value"),
            (["--max-age", "3x"], "invalid age '3x' for --max-age (use e.g. 90m, 20h or 2d)"),
            (["--max-age=-1h"], "invalid age '-1h' for --max-age (use e.g. 90m, 20h or 2d)"),
            (["--max-age", "h"], "invalid age 'h' for --max-age (use e.g. 90m, 20h or 2d)"),
            (["--max-age", "2 d"], "invalid age '2 d' for --max-age (use e.g. 90m, 20h or 2d)"),
            (["--max-age", ""], "invalid age '' for --max-age (use e.g. 90m, 20h or 2d)"),
            (["--max-age", "1s"], "invalid age '1s' for --max-age (use e.g. 90m, 20h or 2d)"),
            (["--watch", "--status"], "--watch cannot go with --status"),
            (["--show-device-root", "--watch"], "--watch cannot go with --show-device-root"),
        ]
        with RecordingProxy({}) as proxy:
            for arguments, problem in cases:
                with self.subTest(arguments=arguments):
                    run = self.run_fetch(arguments, proxy.port)
                    self.assertEqual(run.returncode, 2)
                    self.assertEqual(run.stdout, b"")
                    # One line with the problem and a pointer to the help, not the help itself.
                    self.assertEqual(run.stderr.decode().splitlines(),
                                     [f"tarvik-fetch: {problem}", "Try 'tarvik-fetch --help' for more information."])
            self.assertEqual(proxy.urls(), [])
        self.assertEqual(os.listdir(os.path.join(self.device, GPSCT)), [])

    def test_help_and_version_print_and_fetch_nothing(self):
        with RecordingProxy({}) as proxy:
            runs = {arguments: self.run_fetch(list(arguments), proxy.port)
                    for arguments in (("--help",), ("-h",), ("--version",), ("-V",), ("-qh",), ("-qV",))}
            self.assertEqual(proxy.urls(), [])
        for arguments, run in runs.items():
            self.assertEqual((run.returncode, run.stderr), (0, b""), arguments)
        usage = runs[("--help",)].stdout.decode()
        self.assertTrue(usage.startswith("Usage: tarvik-fetch [OPTION]...\n"), usage)
        for option in ("-7, --seven-days", "-m, --mirror", "--only LIST", "-d, --device-root DIR", "--if-present",
                       "--show-device-root", "--status", "--max-age AGE", "--watch", "--no-notify", "-q, --quiet",
                       "-h, --help", "-V, --version"):
            self.assertIn(option, usage)
        self.assertEqual(runs[("-h",)].stdout, runs[("--help",)].stdout)
        self.assertEqual(runs[("-qh",)].stdout, runs[("--help",)].stdout)
        # The README shows the help as the program prints it.
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")) as f:
            readme = f.read()
        start = readme.index("```\nUsage: tarvik-fetch [OPTION]...\n") + len("```\n")
        self.assertEqual(readme[start:readme.index("```", start)], usage)

        # As GNU programs do: the name and version, the copyright of LICENSE, the licence.
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE")) as f:
            license_lines = f.read().splitlines()
        self.assertEqual(license_lines[0], "MIT License")
        copyright_line = next(line for line in license_lines if line.startswith("Copyright"))
        version = runs[("--version",)].stdout.decode().splitlines()
        self.assertEqual(version[0], f"tarvik-fetch {ARGS.version}")
        self.assertEqual(version[1], copyright_line.replace("(c)", "(C)"))
        self.assertEqual(version[2], "License MIT: <https://opensource.org/licenses/MIT>")
        self.assertEqual(version[3:], ["This is free software: you are free to change and redistribute it.",
                                       "There is NO WARRANTY, to the extent permitted by law."])
        for arguments in (("-V",), ("-qV",)):
            self.assertEqual(runs[arguments].stdout, runs[("--version",)].stdout, arguments)


class ExitStatusTest(FetchCase):
    """The exit status over the faults a run can meet; a failed file keeps its previous content."""

    def test_faults_exit_1_and_keep_the_previous_files(self):
        urls = two_day_urls()
        good = {url: Reply(body) for url, body in bodies().items()}
        kept_all = "0 of 4 files updated; the previous files were kept"
        kept_one = "3 of 4 files updated; the previous file was kept"
        no_page = "the mirror's preliminary page failed, so the orbit data may be of the other horizon"
        orbit_gone = {urls["orbit"]: Reply(b"gone\n", status=404)}
        cases = [
            # name, replies, proxy ("open", "closed" or "unresolved"), arguments, folder to remove,
            # the failure lines, the files that must keep their previous content, the summary
            ("refused", good, "closed", [], None, ["HttpSendRequest failed: 12029"] * 4, ORDER, kept_all),
            ("not resolved", good, "unresolved", [], None, ["HttpSendRequest failed: 12007"] * 4, ORDER, kept_all),
            ("HTTP 404", dict(good, **orbit_gone), "open", [], None, ["HTTP status 404"], ["orbit"], kept_one),
            ("cut body", dict(good, **{urls["ntp"]: Reply(body_of(urls["ntp"], 9000), piece=4500, pause=0.05,
                                                             cut=True)}), "open", [], None,
             ["InternetReadFile failed: 12030"], ["ntp"], kept_one),
            # The summary counts the selected files only.
            ("selected 404", dict(good, **orbit_gone), "open", ["--only", "orbit,status"], None, ["HTTP status 404"],
             ["time", "ntp", "orbit"], "1 of 2 files updated; the previous file was kept"),
            ("one selected 404", dict(good, **orbit_gone), "open", ["--only", "orbit"], None, ["HTTP status 404"],
             ORDER, "0 of 1 file updated; the previous file was kept"),
            # The preliminary page is none of the files; its failure is named apart.
            ("mirror page 404", dict(good, **{mirror("/gps/2day.php"): Reply(b"no\n", status=404)}), "open",
             ["--mirror"], None, ["HTTP status 404"], [], f"4 of 4 files updated, but {no_page}"),
            ("mirror page and file 404", dict(good, **{mirror("/gps/2day.php"): Reply(b"no\n", status=404),
                                                        mirror("/gps/lto.dat"): Reply(b"gone\n", status=404)}),
             "open", ["-m"], None, ["HTTP status 404"] * 2, ["orbit"], f"{kept_one}, and {no_page}"),
            ("quiet refused", good, "closed", ["--quiet"], None, ["HttpSendRequest failed: 12029"] * 4, ORDER,
             kept_all),
            ("no fault", good, "open", [], None, [], [], None),
            # Hostile heads: the run goes on, a blank line is nothing, a length that cannot be is refused.
            ("blank header line", dict(good, **{urls["time"]: Reply(b"hello", raw=b"HTTP/1.1 200 OK\r\n"
                                                 b"Content-Length: 5\r\nX-A: b\r\n \r\n\r\nhello")}),
             "open", [], None, [], [], None),
            ("blank trailer line", dict(good, **{urls["ntp"]: Reply(b"hello", raw=b"HTTP/1.1 200 OK\r\n"
                                                 b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n"
                                                 b"X-A: b\r\n \r\n\r\n")}),
             "open", [], None, [], [], None),
            ("length beyond 64 bits", dict(good, **{urls["orbit"]: Reply(raw=b"HTTP/1.1 200 OK\r\n"
                                                    b"Content-Length: 18446744073709551615\r\n\r\nabc")}),
             "open", [], None, ["HttpSendRequest failed: 12152"], ["orbit"],
             "3 of 4 files updated; the previous file was kept"),
        ]
        for name, replies, proxy_kind, arguments, removed, failures, kept, summary in cases:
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
                # The failures, then the summary as the last line, whatever --quiet says.
                self.assertEqual(run.failure_lines(),
                                 [f"tarvik-fetch: {text}" for text in failures + ([summary] if summary else [])])
                # Every failure carries the platform's plain-words explanation under it.
                for explanation in run.explanations()[:len(failures)]:
                    self.assertTrue(explanation, run.stderr)
                if summary:
                    self.assertTrue(run.stderr.decode().endswith(f"tarvik-fetch: {summary}\n"), run.stderr)
                if "--quiet" in arguments:
                    self.assertEqual(run.stdout, b"")
                file_urls = mirror_urls() if {"--mirror", "-m"} & set(arguments) else urls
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


class HostileReplyTest(FetchCase):
    """What a server says cannot drive the terminal, and a web page never takes a file's place."""

    def assert_printable(self, stderr):
        text = stderr.decode("utf-8")  # strict: a raw byte that is not UTF-8 fails here
        controls = [c for c in text if c != "\n" and (ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F)]
        self.assertEqual(controls, [], text)

    def test_a_status_text_reaches_stderr_without_its_controls(self):
        urls = two_day_urls()
        cases = [
            # the status line's text as the server sends it, and as the explanation shows it
            ("Not\x1b]0;OWNED\x07\x1b[2J", "Not\\x1b]0;OWNED\\x07\\x1b[2J"),
            ("Not\xc2\x9b" "2J\xc2\x85", "Not\\x9b2J\\x85"),
            ("Not\x9b" "2J\xff\x7f", "Not\\x9b2J\\xff\\x7f"),
        ]
        for reason, shown in cases:
            with self.subTest(reason=reason):
                replies = {url: Reply(body) for url, body in bodies().items()}
                replies[urls["orbit"]] = Reply(b"gone\n", status=404, reason=reason)
                with RecordingProxy(replies) as proxy:
                    run = self.run_fetch(["--only", "orbit"], proxy.port)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.failure_lines(), ["tarvik-fetch: HTTP status 404",
                                                      "tarvik-fetch: 0 of 1 file updated; the previous file was kept"])
                self.assert_printable(run.stderr)
                self.assertIn(f'answered "404 {shown}" for /2day/latest/lto.dat', run.explanations()[0])

    def test_a_web_page_is_a_failure_and_keeps_the_previous_file(self):
        page = b"\xef\xbb\xbf\n  <!DOCTYPE HTML>\n<html><title>Sign in to the Wi-Fi</title></html>\n"
        for arguments, url, name in ([], two_day_urls()["orbit"], "orbit"), (["--mirror"], mirror("/gps/2day.php"),
                                                                          MIRROR_PAGE):
            with self.subTest(arguments=arguments):
                shutil.rmtree(self.device)
                self.make_device_root("device")
                self.fill_previous()
                replies = {u: Reply(body) for u, body in bodies().items()}
                replies[url] = Reply(page)
                with RecordingProxy(replies) as proxy:
                    run = self.run_fetch(arguments, proxy.port)
                self.assertEqual(run.returncode, 1, run.stderr)
                summary = ("3 of 4 files updated; the previous file was kept" if not arguments else
                           "4 of 4 files updated, but the mirror's preliminary page failed, so the orbit data "
                           "may be of the other horizon")
                self.assertEqual(run.failure_lines(), ["tarvik-fetch: InternetReadFile failed: 12152",
                                                       f"tarvik-fetch: {summary}"])
                self.assertIn("sent a web page instead of the file", run.explanations()[0])
                self.assertIn("Sign in to the network with a web browser", run.explanations()[0])
                previous = f"previous {name}\n".encode() if name in FILES else None
                self.assertEqual(self.read(name), previous)
                # The other files are fetched as usual.
                self.assertEqual(len(proxy.urls()), 5 if arguments else 4)
                for path in (LTO_MANAGER, GPSCT, ""):
                    leftovers = [f for f in os.listdir(os.path.join(self.device, path)) if f.startswith(".")]
                    self.assertEqual(leftovers, [])


def render_terminal(output, clear_to_end="\x1b[K"):
    """The lines a terminal shows at the end: "\\r" goes back to the line's start, clear_to_end (xterm's
    ESC [K unless told) clears to its end."""
    lines = []
    for raw in output.split("\n"):
        line, position = "", 0
        for part in re.split(f"(\r|{re.escape(clear_to_end)})", raw):
            if part == "\r":
                position = 0
            elif part == clear_to_end:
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
        draws = [int(n) for n in re.findall(r"\r\x1b\[KFile 3/4 :Downloaded (\d+) ", output)]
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

    def test_a_terminal_line_shows_the_announced_total_and_the_rate(self):
        replies = self.slow_replies()
        orbit = two_day_urls()["orbit"]
        for announced in (True, False):
            with self.subTest(announced=announced):
                replies[orbit].unannounced = not announced
                with RecordingProxy(replies) as proxy:
                    returncode, output = self.run_on_terminal(proxy.port)
                self.assertEqual(returncode, 0, output)
                total = len(replies[orbit].body)
                shown = re.findall(r"\r\x1b\[K(File 3/4 :Downloaded [^\r\n]*)", output)
                growing = shown[:-1]
                self.assertGreaterEqual(len(growing), 2, output)
                rate = r", \d+(\.\d)? (B|kB|MB)/s"
                # The first drawing has no rate yet: nothing has come after its count.
                first = re.fullmatch(r"File 3/4 :Downloaded (\d+)( of (\d+) bytes \((\d+)%\))?( bytes)?", growing[0])
                self.assertIsNotNone(first, growing[0])
                for text in growing[1:]:
                    if announced:
                        match = re.fullmatch(r"File 3/4 :Downloaded (\d+) of (\d+) bytes \((\d+)%\)" + rate, text)
                        self.assertIsNotNone(match, text)
                        count, of, share = (int(match.group(i)) for i in (1, 2, 3))
                        self.assertEqual(of, total)
                        self.assertEqual(share, count * 100 // total)
                    else:
                        self.assertIsNotNone(re.fullmatch(r"File 3/4 :Downloaded \d+ bytes" + rate, text), text)
                self.assertEqual(" of " in growing[0], announced, growing[0])
                # The line that stays is the dialog's own text, as a log gets it.
                self.assertEqual(shown[-1], f"File 3/4 :Downloaded {total} bytes")
                self.assertEqual(render_terminal(output), self.progress_lines(two_day_urls(), replies))

    def test_a_terminal_that_cannot_rewrite_a_line_gets_what_a_pipe_gets(self):
        replies = self.slow_replies()
        cases = [
            # TERM (None: unset), the string that clears to the line's end, or None for pipe lines
            ("xterm", "\x1b[K"),
            ("xterm-256color", "\x1b[K"),
            # terminfo's own string, not xterm's: a VT52 clears with ESC K.
            ("vt52", "\x1bK"),
            ("dumb", None),
            (None, None),
            ("", None),
            ("no-such-terminal", None),
        ]
        for term, clear_to_end in cases:
            with self.subTest(term=term):
                with RecordingProxy(replies) as proxy:
                    returncode, output = self.run_on_terminal(proxy.port, term=term)
                self.assertEqual(returncode, 0, output)
                if clear_to_end is None:
                    self.assertEqual(output.split("\n"), self.progress_lines(two_day_urls(), replies) + [""])
                    self.assertNotIn("\r", output)
                    self.assertNotIn("\x1b", output)
                else:
                    self.assertGreaterEqual(output.count("\r" + clear_to_end + "File 3/4"), 3, output)
                    self.assertEqual(output.count("\x1b"), output.count(clear_to_end), output)
                    self.assertEqual(render_terminal(output, clear_to_end),
                                     self.progress_lines(two_day_urls(), replies))

    def test_a_failure_on_the_same_terminal_gets_a_line_of_its_own(self):
        replies = {url: Reply(body) for url, body in bodies().items()}
        orbit = two_day_urls()["orbit"]
        replies[orbit] = Reply(body_of(orbit, 3 * self.BLOCK)[:3 * self.BLOCK], piece=self.BLOCK, pause=0.2, cut=True)
        with RecordingProxy(replies) as proxy:
            returncode, output = self.run_on_terminal(proxy.port, stderr_too=True)
        self.assertEqual(returncode, 1, output)
        expected = self.progress_lines(two_day_urls(), replies)
        expected[3:4] = [f"File 3/4 :Downloaded {3 * self.BLOCK} bytes", "tarvik-fetch: InternetReadFile failed: 12030"]
        expected.append("tarvik-fetch: 3 of 4 files updated; the previous file was kept")
        screen = render_terminal(output)
        # The explanation is indented under the failure; the progress goes on below it.
        self.assertTrue(screen[5].startswith("  ") and "before the whole file arrived" in screen[5], screen)
        self.assertEqual(screen[:5] + screen[6:], expected)

    def run_on_terminal(self, proxy_port, stderr_too=False, term="xterm"):
        """Runs with stdout (and stderr, if asked) on a pseudo-terminal without newline translation,
        TERM set to term (None: unset); returns the exit status and the terminal's whole output."""
        leader, follower = pty.openpty()
        attributes = termios.tcgetattr(follower)
        attributes[1] &= ~termios.ONLCR
        termios.tcsetattr(follower, termios.TCSANOW, attributes)
        env = self.environment(proxy_port, {} if term is None else {"TERM": term})
        process = subprocess.Popen([self.program], env=env, stdin=subprocess.DEVNULL,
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


class StatusTest(FetchCase):
    """--status: each file's size and age below the device root, and whether the orbit data is fresh."""

    HOUR = 3600
    DAY = 24 * HOUR

    def put(self, name, size, age, root=None):
        """Writes a file of `size` bytes whose last change was `age` seconds ago (None: no file)."""
        path = os.path.join(root or self.device, FILES[name])
        if os.path.exists(path):
            os.remove(path)
        if age is None:
            return
        with open(path, "wb") as f:
            f.write(b"x" * size)
        when = time.time() - age
        os.utime(path, (when, when))

    def test_each_file_with_its_size_and_age_and_the_exit_status(self):
        cases = [
            # the four files' (size, age in seconds or None for missing), the arguments, the four lines
            # after the root's two, the last line, the exit status
            ({"time": (31, 2 * self.HOUR), "ntp": (1, 90), "orbit": (204800, 3 * self.DAY), "status": (5, 30)}, [],
             ["DownloadTime.txt  31 bytes  2 hours old", "NtpList.txt       1 byte  1 minute old",
              "lto.dat           204800 bytes  3 days old", "svstatus.txt      5 bytes  less than a minute old"],
             "The orbit data is stale: 3 days old, older than 20 hours.", 1),
            ({"time": None, "ntp": None, "orbit": (7, 59 * 60 + 30), "status": None}, [],
             ["DownloadTime.txt  missing", "NtpList.txt       missing", "lto.dat           7 bytes  59 minutes old",
              "svstatus.txt      missing"],
             "The orbit data is fresh: 59 minutes old, not older than 20 hours.", 0),
            ({"time": (0, 0), "ntp": (2, 0), "orbit": None, "status": (3, 0)}, [],
             ["DownloadTime.txt  0 bytes  less than a minute old", "NtpList.txt       2 bytes  less than a minute old",
              "lto.dat           missing", "svstatus.txt      3 bytes  less than a minute old"],
             "The orbit data is missing: lto.dat needs a refresh.", 1),
            # The limit in its own words, and both sides of it.
            ({"orbit": (9, 3 * self.DAY + self.HOUR)}, ["--max-age", "4d"], None,
             "The orbit data is fresh: 3 days old, not older than 4 days.", 0),
            ({"orbit": (9, 19 * self.HOUR + 60)}, [], None,
             "The orbit data is fresh: 19 hours old, not older than 20 hours.", 0),
            ({"orbit": (9, 20 * self.HOUR + 60)}, [], None,
             "The orbit data is stale: 20 hours old, older than 20 hours.", 1),
            ({"orbit": (9, 47 * self.HOUR + 60)}, ["--max-age=2d"], None,
             "The orbit data is fresh: 47 hours old, not older than 2 days.", 0),
            ({"orbit": (9, 48 * self.HOUR + 60)}, ["--max-age=2d"], None,
             "The orbit data is stale: 2 days old, older than 2 days.", 1),
            ({"orbit": (9, 100 * 60)}, ["--max-age", "90m"], None,
             "The orbit data is stale: 1 hour old, older than 90 minutes.", 1),
            ({"orbit": (9, 80 * 60)}, ["--max-age", "90m"], None,
             "The orbit data is fresh: 1 hour old, not older than 90 minutes.", 0),
            ({"orbit": (9, 35 * self.HOUR)}, ["--max-age", "36"], None,
             "The orbit data is fresh: 35 hours old, not older than 36 hours.", 0),
            ({"orbit": (9, 60)}, ["--max-age", "0"], None,
             "The orbit data is stale: 1 minute old, older than 0 hours.", 1),
            # A clock set back, or a card from a host with another time: its age cannot be known.
            ({"orbit": (9, -2 * self.DAY)}, [], None, "The orbit data is stale: lto.dat is dated in the future.", 1),
        ]
        for files, arguments, lines, last, status in cases:
            with self.subTest(files=files, arguments=arguments):
                for name in ORDER:
                    self.put(name, *(files.get(name) or (0, None)))
                with RecordingProxy({}) as proxy:
                    run = self.run_fetch(["--status", *arguments], proxy.port)
                self.assertEqual(proxy.urls(), [])
                self.assertEqual((run.returncode, run.stderr), (status, b""))
                output = run.stdout.decode().splitlines()
                self.assertEqual(output[:2], [self.device, "from TARVIK_DEVICE_ROOT"])
                self.assertEqual(len(output), 7, output)
                if lines:
                    self.assertEqual(output[2:6], lines)
                else:
                    self.assertRegex(output[4], r"^lto\.dat {11}9 bytes  ")
                self.assertEqual(output[6], last)

    def test_the_root_that_a_run_would_use_and_how_it_was_chosen(self):
        other = self.make_device_root("other")
        self.put("orbit", 4, 60, root=other)
        run = self.run_fetch(["--status", "-d", other], None)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.decode().splitlines()[:2], [other, "from --device-root"])
        self.assertIn("lto.dat           4 bytes  1 minute old", run.stdout.decode())
        # A root that is not there has none of the files.
        gone = os.path.join(self.work, "gone")
        run = self.run_fetch(["--status"], None, {"TARVIK_DEVICE_ROOT": gone})
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stdout.decode().splitlines(),
                         [gone, "from TARVIK_DEVICE_ROOT", "DownloadTime.txt  missing", "NtpList.txt       missing",
                          "lto.dat           missing", "svstatus.txt      missing",
                          "The orbit data is missing: lto.dat needs a refresh."])
        # No root can be worked out at all: the line says why, on stderr.
        run = self.run_fetch(["--status"], None, {"TARVIK_DEVICE_ROOT": None, "HOME": None})
        self.assertEqual((run.returncode, run.stdout), (1, b""))
        self.assertEqual(run.stderr.decode(),
                         "tarvik-fetch: no device root: it comes from nowhere: neither XDG_DATA_HOME nor HOME is set\n")


CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
_private_mounts = None


def private_mounts():
    """Enters a mount namespace of this process's own, once, with an empty /media of its own, where
    the desktop's volumes would be. "" when that worked, else why not."""
    global _private_mounts
    if _private_mounts is None:
        _private_mounts = _enter_private_mounts()
    return _private_mounts


def _enter_private_mounts():
    if os.geteuid() != 0:
        return "mounting needs root"
    for tool in ("fusefat", "fusermount", "mkfs.vfat", "truncate", "dbus-daemon"):
        if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            return f"{tool} is not installed"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return "no mount namespace of its own: " + os.strerror(ctypes.get_errno())
    if libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        return "cannot make the mounts private: " + os.strerror(ctypes.get_errno())
    os.makedirs("/media", exist_ok=True)
    if libc.mount(b"tmpfs", b"/media", b"tmpfs", 0, b"mode=0755") != 0:
        return "cannot cover /media: " + os.strerror(ctypes.get_errno())
    return ""


def wait_until(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"never happened: {what}")
        time.sleep(0.02)


class Card:
    """A FAT card image, served by fusefat at a folder while it is mounted ("plugged in")."""

    def __init__(self, folder, name):
        self.name = name
        self.image = os.path.join(folder, name + ".img")
        subprocess.run(["truncate", "-s", "8M", self.image], check=True)
        subprocess.run(["mkfs.vfat", self.image], check=True, capture_output=True,
                       env=dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"))
        self.at = None
        self.daemon = None

    def mount(self, at):
        os.makedirs(at, exist_ok=True)
        self.daemon = subprocess.Popen(["fusefat", "-f", "-o", "rw+", self.image, at],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.at = at
        wait_until(lambda: os.path.ismount(at), f"{self.image} mounted at {at}")

    def unmount(self, lazy=False):
        """Unmounts and waits for fusefat to have written the image: with lazy, once the last file open on
        the card is closed."""
        # The watch looks at the card now and then for a moment (a mount elsewhere makes it look again);
        # an unmount that meets such a look is busy and is tried again, as a desktop's eject is.
        command = ["fusermount", "-u", *(["-z"] if lazy else []), self.at]
        wait_until(lambda: subprocess.run(command, capture_output=True).returncode == 0, f"{self.at} unmounted")
        self.daemon.wait(timeout=30)
        self.at = None

    @contextlib.contextmanager
    def opened(self, folder):
        """The card mounted at a folder of the test's own, which no desktop would show."""
        self.mount(os.path.join(folder, self.name))
        try:
            yield self.at
        finally:
            self.unmount()


class Watch:
    """tarvik-fetch --watch in the background, its output read as it comes."""

    def __init__(self, command, env):
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines = {"stdout": [], "stderr": []}
        self.readers = [threading.Thread(target=self._read, args=(name, getattr(self.process, name)), daemon=True)
                        for name in self.lines]
        for reader in self.readers:
            reader.start()

    def _read(self, name, stream):
        for line in stream:
            self.lines[name].append(line.decode().rstrip("\n"))

    def wait_for_line(self, stream, text):
        """Waits for a line that holds text; returns it."""
        found = []
        wait_until(lambda: found.extend(line for line in self.lines[stream] if text in line) or found,
                   f"a line with {text!r} on {stream}: {self.lines}")
        return found[0]

    def stop(self):
        """Ends the watch as a stopped service is ended; returns its exit status."""
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        for reader in self.readers:
            reader.join(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode


class WatchTest(FetchCase):
    """--watch with a real FAT card mounted under /media and a notification stand-in on a bus of the test's own."""

    DAY = 24 * 3600

    @classmethod
    def setUpClass(cls):
        reason = private_mounts()
        if reason:
            raise unittest.SkipTest(reason)

    def setUp(self):
        super().setUp()
        # Outside the home folder, which the desktop (and so the watch) would show.
        self.aside = tempfile.mkdtemp(prefix="tarvik-watch-aside.")
        self.addCleanup(shutil.rmtree, self.aside, ignore_errors=True)
        self.media = os.path.join("/media", f"tarvik-watch-{os.getpid()}")
        self.addCleanup(shutil.rmtree, self.media, ignore_errors=True)
        self.bus_address = self.start_bus()
        self.record = os.path.join(self.work, "notifications.jsonl")
        open(self.record, "w").close()
        standin = subprocess.Popen([ARGS.gi_python, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "notification_standin.py"), self.record],
                                   env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.end, standin)
        self.assertEqual(standin.stdout.readline(), b"ready\n", standin.stderr.read1() if standin.poll() else b"")

    def start_bus(self):
        config = os.path.join(self.work, "bus.conf")
        with open(config, "w") as f:
            f.write("<!DOCTYPE busconfig PUBLIC '-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN'"
                    " 'http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd'>\n<busconfig><type>session</type>"
                    f"<listen>unix:path={self.work}/bus</listen><policy context='default'><allow send_destination='*'/>"
                    "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>\n")
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                                "--print-address"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(self.end, bus)
        address = bus.stdout.readline().decode().strip()
        self.assertTrue(address.startswith("unix:"), address)
        return address

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.terminate()
            process.wait(timeout=10)
        for stream in (process.stdout, process.stderr):
            if stream:
                stream.close()

    def notifications(self):
        """The Notify calls that the stand-in has answered, once it has answered everything before a call of ours."""
        done = subprocess.run(["dbus-send", f"--bus={self.bus_address}", "--print-reply",
                               "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications.GetServerInformation"], capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.record) as f:
            return [json.loads(line) for line in f]

    def make_card(self, name="HANDHELD", orbit_age=3 * 24 * 3600):
        """A card with the handheld's folders and a previous content in every file; the orbit data's
        last change orbit_age seconds ago (None: no orbit data)."""
        card = Card(self.aside, name)
        with card.opened(self.aside) as at:
            for folder in (LTO_MANAGER, GPSCT):
                os.makedirs(os.path.join(at, folder))
            for file in ORDER:
                if file == "orbit" and orbit_age is None:
                    continue
                path = os.path.join(at, FILES[file])
                with open(path, "wb") as f:
                    f.write(f"previous {file}\n".encode())
                if file == "orbit":
                    when = time.time() - orbit_age
                    os.utime(path, (when, when))
        return card

    def plug(self, card):
        card.mount(os.path.join(self.media, card.name))

    def start_watch(self, arguments, proxy_port, bus=True):
        env = self.environment(proxy_port, {"TARVIK_DEVICE_ROOT": None,
                                            "DBUS_SESSION_BUS_ADDRESS": self.bus_address if bus else None})
        return Watch([self.program, "--watch", *arguments], env)

    def card_files(self, card):
        """The card's files as it holds them, and whatever a refresh left beside them."""
        with card.opened(self.aside) as at:
            files = {name: self.read(name, at) for name in ORDER}
            leftovers = [f for folder in (LTO_MANAGER, GPSCT) for f in os.listdir(os.path.join(at, folder))
                         if f.startswith(".")]
        return files, leftovers

    def test_a_stale_handheld_is_refreshed_once_when_plugged_in_and_a_fresh_one_is_left_alone(self):
        replies = {url: Reply(body) for url, body in bodies().items()}
        urls = two_day_urls()
        card = self.make_card()
        with RecordingProxy(replies) as proxy:
            watch = self.start_watch([], proxy.port)
            self.plug(card)
            watch.wait_for_line("stdout", "HANDHELD: GPS data refreshed, 4 of 4 files updated")
            self.assertEqual(proxy.urls(), [urls[n] for n in ORDER])
            wait_until(lambda: len(self.notifications()) == 1, "one notification")
            # Another volume, no handheld, comes and goes while the card stays in: the card is not looked at again.
            other = Card(self.aside, "OTHER")
            self.plug(other)
            other.unmount()
            card.unmount()
            files, leftovers = self.card_files(card)
            self.assertEqual(files, {n: replies[urls[n]].body for n in ORDER})
            self.assertEqual(leftovers, [])
            # Plugged in again, its orbit data is fresh now.
            self.plug(card)
            watch.wait_for_line("stdout", "less than a minute old")
            card.unmount()
            self.assertEqual(watch.stop(), -signal.SIGTERM, watch.lines["stderr"])
            self.assertEqual(proxy.urls(), [urls[n] for n in ORDER])
        looks = [line for line in watch.lines["stdout"] if line.startswith("HANDHELD: the orbit data")]
        self.assertEqual(looks, [f"HANDHELD: the orbit data is 3 days old; refreshing {self.media}/HANDHELD",
                                 "HANDHELD: the orbit data is less than a minute old, not older than 20 hours"])
        self.assertEqual(watch.lines["stderr"], [])
        [notification] = self.notifications()
        self.assertEqual((notification["app_name"], notification["app_icon"], notification["summary"],
                          notification["body"]),
                         ("Tarvik", "io.github.tarvik.tarvik", "GPS data refreshed", "HANDHELD: 4 of 4 files updated"))
        self.assertEqual(notification["replaces_id"], 0)
        self.assertIn("desktop-entry", notification["hints"])

    def test_the_age_that_makes_a_refresh_with_the_card_in_before_or_after_the_start(self):
        hour = 3600
        cases = [
            # the orbit data's age in seconds (None: missing), the arguments, whether it is refreshed
            (3 * self.DAY, [], True),
            (hour, [], False),
            (19 * hour, [], False),
            (21 * hour, [], True),
            (None, [], True),
            (hour, ["--max-age", "30m"], True),
            (25 * hour, ["--max-age", "2d"], False),
            (3 * self.DAY, ["--max-age=4d"], False),
        ]
        replies = {url: Reply(body) for url, body in bodies().items()}
        for index, (age, arguments, refreshed) in enumerate(cases):
            # Every other card is in before the watch starts: it looks once at the start.
            before = index % 2 == 0
            with self.subTest(age=age, arguments=arguments, before=before):
                card = self.make_card(orbit_age=age)
                with RecordingProxy(replies) as proxy:
                    if before:
                        self.plug(card)
                    watch = self.start_watch(arguments, proxy.port)
                    if not before:
                        self.plug(card)
                    line = watch.wait_for_line("stdout", "HANDHELD: the orbit data ")
                    if refreshed:
                        watch.wait_for_line("stdout", "HANDHELD: GPS data refreshed")
                    status = watch.stop()
                    card.unmount()
                    self.assertEqual(status, -signal.SIGTERM, watch.lines["stderr"])
                    self.assertEqual(proxy.urls(), list(two_day_urls().values()) if refreshed else [])
                self.assertEqual(line.endswith("; refreshing " + os.path.join(self.media, "HANDHELD")), refreshed, line)
                self.assertEqual("is missing" in line, age is None, line)
                files, _ = self.card_files(card)
                self.assertEqual(files["orbit"] == replies[two_day_urls()["orbit"]].body, refreshed)

    def test_a_handheld_unplugged_during_its_refresh_keeps_the_file_in_flight(self):
        urls = two_day_urls()
        replies = {url: Reply(body) for url, body in bodies().items()}
        # The orbit data would take several seconds, a block every tenth of a second; the second time it is quick.
        replies[urls["orbit"]] = [Reply(body_of(urls["orbit"], 40 * 4096), piece=4096, pause=0.1),
                                  Reply(body_of(urls["orbit"]))]
        card = self.make_card()
        with RecordingProxy(replies) as proxy:
            watch = self.start_watch([], proxy.port)
            self.plug(card)
            gpsct = os.path.join(card.at, GPSCT)
            wait_until(lambda: any(name.startswith(".lto.dat.") for name in os.listdir(gpsct)),
                       "the orbit body under way")
            # Pulled out: the card goes from the mount list; what is open on it stays open until closed.
            card.unmount(lazy=True)
            line = watch.wait_for_line("stderr", "tarvik-fetch: HANDHELD: ")
            self.assertEqual(line, "tarvik-fetch: HANDHELD: unplugged during the refresh; "
                                   "the file being written kept its previous content")
            wait_until(lambda: len(self.notifications()) == 1, "one notification")
            self.assertEqual(proxy.urls(), [urls["time"], urls["ntp"], urls["orbit"]])
            files, leftovers = self.card_files(card)
            self.assertEqual(files, {"time": replies[urls["time"]].body, "ntp": replies[urls["ntp"]].body,
                                     "orbit": b"previous orbit\n", "status": b"previous status\n"})
            self.assertEqual(leftovers, [])
            # The watch goes on: plugged in again, the card's stale orbit data is refreshed.
            self.plug(card)
            watch.wait_for_line("stdout", "HANDHELD: GPS data refreshed, 4 of 4 files updated")
            wait_until(lambda: len(self.notifications()) == 2, "a second notification")
            self.assertEqual(watch.stop(), -signal.SIGTERM)
            card.unmount()
        self.assertEqual([line for line in watch.lines["stderr"] if not line.startswith("  ")], [line])
        failed, refreshed = self.notifications()
        self.assertEqual((failed["summary"], failed["body"]),
                         ("GPS data refresh failed",
                          "HANDHELD: unplugged during the refresh; the file being written kept its previous content"))
        self.assertEqual(refreshed["summary"], "GPS data refreshed")
        self.assertEqual(self.card_files(card)[0]["orbit"], body_of(urls["orbit"]))

    def test_a_second_handheld_plugged_in_during_a_refresh_waits_its_turn(self):
        urls = two_day_urls()
        replies = {url: Reply(body) for url, body in bodies().items()}
        slow = Reply(body_of(urls["orbit"], 20 * 4096), piece=4096, pause=0.1)
        replies[urls["orbit"]] = [slow, Reply(body_of(urls["orbit"]))]
        first, second = self.make_card("HANDHELD"), self.make_card("SECOND")
        with RecordingProxy(replies) as proxy:
            watch = self.start_watch([], proxy.port)
            self.plug(first)
            gpsct = os.path.join(first.at, GPSCT)
            wait_until(lambda: any(name.startswith(".lto.dat.") for name in os.listdir(gpsct)),
                       "the first card's orbit body under way")
            # Mounted last, the second card is where a run would write now; this run stays with the first.
            self.plug(second)
            watch.wait_for_line("stdout", "SECOND: GPS data refreshed, 4 of 4 files updated")
            self.assertEqual(watch.stop(), -signal.SIGTERM, watch.lines["stderr"])
            self.assertEqual(proxy.urls(), [urls[n] for n in ORDER] * 2)
            first.unmount()
            second.unmount()
        self.assertEqual(watch.lines["stderr"], [])
        stdout = watch.lines["stdout"]
        refreshed = [line for line in stdout if "GPS data refreshed" in line]
        self.assertEqual(refreshed, ["HANDHELD: GPS data refreshed, 4 of 4 files updated",
                                     "SECOND: GPS data refreshed, 4 of 4 files updated"])
        expected = {n: replies[urls[n]].body for n in ORDER if n != "orbit"}
        self.assertEqual(self.card_files(first), (dict(expected, orbit=slow.body), []))
        self.assertEqual(self.card_files(second), (dict(expected, orbit=body_of(urls["orbit"])), []))

    def test_the_default_folder_is_no_handheld(self):
        # The default folder holds the handheld's folders and stale orbit data; only the card counts.
        default = os.path.join(self.work, ".local", "share", "tarvik", "device")
        for folder in (LTO_MANAGER, GPSCT):
            os.makedirs(os.path.join(default, folder))
        card = self.make_card(orbit_age=60)
        with RecordingProxy({url: Reply(body) for url, body in bodies().items()}) as proxy:
            watch = self.start_watch([], proxy.port)
            watch.wait_for_line("stdout", "Waiting for a handheld to be plugged in")
            self.plug(card)
            watch.wait_for_line("stdout", "HANDHELD: the orbit data is 1 minute old, not older than 20 hours")
            self.assertEqual(watch.stop(), -signal.SIGTERM)
            card.unmount()
            self.assertEqual(proxy.urls(), [])
        self.assertEqual([line for line in watch.lines["stdout"] if "orbit data" in line],
                         ["HANDHELD: the orbit data is 1 minute old, not older than 20 hours"])
        self.assertEqual(os.listdir(os.path.join(default, GPSCT)), [])

    def test_a_failed_refresh_says_what_failed(self):
        urls = two_day_urls()
        replies = {url: Reply(body) for url, body in bodies().items()}
        replies[urls["orbit"]] = Reply(b"gone\n", status=404)
        card = self.make_card()
        with RecordingProxy(replies) as proxy:
            watch = self.start_watch([], proxy.port)
            self.plug(card)
            watch.wait_for_line("stderr", "tarvik-fetch: HANDHELD: 3 of 4 files updated")
            wait_until(lambda: len(self.notifications()) == 1, "one notification")
            self.assertEqual(watch.stop(), -signal.SIGTERM)
            card.unmount()
        self.assertEqual(watch.lines["stderr"][0], "tarvik-fetch: HTTP status 404")
        [notification] = self.notifications()
        self.assertEqual((notification["summary"], notification["body"]),
                         ("GPS data refresh failed", "HANDHELD: 3 of 4 files updated; the previous file was kept"))

    def test_no_notify_and_no_bus_show_no_notification_and_fail_nothing(self):
        replies = {url: Reply(body) for url, body in bodies().items()}
        cases = [
            # the arguments, whether the watch knows the bus, the notifications the stand-in gets
            ([], True, 1),
            (["--no-notify"], True, 0),
            ([], False, 0),
        ]
        for arguments, bus, expected in cases:
            with self.subTest(arguments=arguments, bus=bus):
                open(self.record, "w").close()
                card = self.make_card()
                with RecordingProxy(replies) as proxy:
                    watch = self.start_watch(arguments, proxy.port, bus=bus)
                    self.plug(card)
                    watch.wait_for_line("stdout", "HANDHELD: GPS data refreshed, 4 of 4 files updated")
                    # A notification sent just before the end still leaves the process.
                    self.assertEqual(watch.stop(), -signal.SIGTERM)
                    card.unmount()
                self.assertEqual(watch.lines["stderr"], [])
                self.assertEqual(len(self.notifications()), expected)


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
        # It does not even load a display library. libcurl it loads at the first request, as
        # the run above did, rather than at start.
        needed = subprocess.run([ARGS.readelf, "-d", self.installed], capture_output=True, text=True).stdout
        self.assertIn("(NEEDED)", needed)
        self.assertNotIn("libcurl", needed)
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
        watch = os.path.join(self.units, "tarvik-watch.service")
        done = self.verify(service, timer, watch)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stderr, "")

        service_lines = self.unit_lines("tarvik-fetch.service")
        self.assertIn("Type=oneshot", service_lines)
        self.assertIn(f"ExecStart={self.installed} --if-present $TARVIK_FETCH_OPTIONS", service_lines)
        self.assertIn("EnvironmentFile=-%E/tarvik/fetch.env", service_lines)
        # A failed run is tried again a few times, a pause apart, but a usage error is not.
        for line in ("Restart=on-failure", "RestartSec=5min", "RestartPreventExitStatus=2", "StartLimitBurst=4",
                     "StartLimitIntervalSec=1h"):
            self.assertIn(line, service_lines)
        # The device root may be anywhere in the home folder or on a mounted card: those stay writable.
        self.assertIn("ReadWritePaths=%h -/media -/run/media -/mnt", service_lines)
        timer_lines = self.unit_lines("tarvik-fetch.timer")
        for line in ("OnCalendar=daily", "Persistent=true", "RandomizedDelaySec=1h", "WantedBy=timers.target"):
            self.assertIn(line, timer_lines)
        # The watch runs as long as the session, in the same sandbox, and starts again after a failure.
        watch_lines = self.unit_lines("tarvik-watch.service")
        for line in ("Type=exec", f"ExecStart={self.installed} --watch $TARVIK_FETCH_OPTIONS $TARVIK_WATCH_OPTIONS",
                     "EnvironmentFile=-%E/tarvik/fetch.env", "Restart=on-failure", "RestartPreventExitStatus=2",
                     "WantedBy=default.target"):
            self.assertIn(line, watch_lines)
        sandbox = [line for line in service_lines if line.split("=")[0] in (
            "PrivateUsers", "ProtectSystem", "ProtectHome", "ReadWritePaths", "RestrictAddressFamilies",
            "SystemCallFilter", "NoNewPrivileges", "UMask", "CapabilityBoundingSet", "MemoryDenyWriteExecute")]
        self.assertEqual(len(sandbox), 12, sandbox)
        self.assertEqual([line for line in watch_lines if line in sandbox], sandbox)
        # Installed, not enabled: no unit is linked into a target's wants.
        self.assertEqual([d for d, _, _ in os.walk(self.prefix) if d.endswith(".wants")], [])

        # The verification looks at the program the service starts: without it, it fails.
        os.rename(self.installed, self.installed + ".away")
        self.assertNotEqual(self.verify(service, timer).returncode, 0)
        self.assertNotEqual(self.verify(watch).returncode, 0)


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
                     "usr/lib/systemd/user/tarvik-fetch.service", "usr/lib/systemd/user/tarvik-fetch.timer",
                     "usr/lib/systemd/user/tarvik-watch.service"):
            self.assertTrue(os.path.isfile(os.path.join(root, path)), path)
        with open(os.path.join(root, "usr/lib/systemd/user/tarvik-fetch.service")) as f:
            self.assertIn("ExecStart=/usr/bin/tarvik-fetch --if-present $TARVIK_FETCH_OPTIONS\n", f.read())
        with open(os.path.join(root, "usr/lib/systemd/user/tarvik-watch.service")) as f:
            self.assertIn("ExecStart=/usr/bin/tarvik-fetch --watch $TARVIK_FETCH_OPTIONS $TARVIK_WATCH_OPTIONS\n", f.read())
        version = subprocess.run([os.path.join(root, "usr/bin/tarvik-fetch"), "--version"], capture_output=True,
                                 env=self.environment(None))
        self.assertEqual(version.stdout.decode().splitlines()[0], f"tarvik-fetch {ARGS.version}")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--program", "--build-dir", "--cmake", "--readelf", "--systemd-analyze", "--vendor-host",
                 "--mirror-host", "--version", "--cpack", "--dpkg-deb", "--gi-python"):
        parser.add_argument(name, required=True)
    global ARGS
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

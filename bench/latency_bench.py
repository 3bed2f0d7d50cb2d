#!/usr/bin/python3
"""Times one run of the four files over a network's latency: tarvik-fetch and the real window
against one curl command.

    /usr/bin/python3 bench/latency_bench.py [--build build] [--rounds 9] [--delay-ms 40]

nginx on 127.0.0.1 serves the four vendor files at their real sizes (a time file of 11 bytes, an
NTP list of 720 bytes, orbit data of 200 KiB, a status list of 3 KiB). In front of it sits a
small latency stand-in, a TCP relay in this process on 127.0.0.1: on each connection it holds
the first byte from the client until twice the delay after the connection came in (its set-up,
then the way there), and the first byte from nginx for the delay (the way back). It counts the
connections. Every peer reaches nginx through it as its http proxy.

Each round runs, in an order that alternates, tarvik-fetch (exec to exit), the built tarvik in a
private Xvfb (a click on Connect to "Done.", as bench/real_window_bench.py drives it) and one
`curl -s -o F1 U1 ... -o F4 U4 && sync F1 ... F4` (exec to exit). Every peer writes the four
files, which are compared with the served ones. It prints the best and median of each, the
connections each used, and whether the ratios of the bests meet the target.
"""

import argparse
import asyncio
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import real_window_bench as window_bench  # noqa: E402
from real_window_bench import FILES, GPS, HOST, BenchError  # noqa: E402

# The real sizes, in the order of FILES.
SIZES = [11, 720, 200 * 1024, 3 * 1024]
TARGET_RATIO = 1.1


class LatencyRelay:
    """A TCP relay on 127.0.0.1 that delays each connection's set-up and its first byte each way."""

    def __init__(self, upstream_port, delay):
        self.upstream_port = upstream_port
        self.delay = delay
        self.connections = 0
        # The loop holds its tasks only weakly; these are the relay's own references.
        self._tasks = set()
        self._loop = asyncio.new_event_loop()
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(10):
            raise BenchError("the latency relay did not start")

    def _run(self):
        asyncio.set_event_loop(self._loop)
        self._server = self._loop.run_until_complete(asyncio.start_server(self._serve, "127.0.0.1", 0))
        self.port = self._server.sockets[0].getsockname()[1]
        self._ready.set()
        self._loop.run_forever()

    async def _serve(self, client_reader, client_writer):
        self.connections += 1
        came_in = self._loop.time()
        task = asyncio.current_task()
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)
        try:
            await asyncio.sleep(self.delay)
            upstream_reader, upstream_writer = await asyncio.open_connection("127.0.0.1", self.upstream_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(self._pipe(client_reader, upstream_writer, came_in + 2 * self.delay),
                             self._pipe(upstream_reader, client_writer, None),
                             return_exceptions=True)
        for writer in (client_writer, upstream_writer):
            writer.close()

    async def _pipe(self, reader, writer, first_not_before):
        first = True
        while True:
            data = await reader.read(256 * 1024)
            if not data:
                break
            if first:
                first = False
                hold = self.delay if first_not_before is None else first_not_before - self._loop.time()
                if hold > 0:
                    await asyncio.sleep(hold)
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()

    def stop(self):
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)


def make_docroot(folder):
    contents = {
        FILES[0][0]: b"1700000000\n",
        FILES[1][0]: b"".join(b"%d.pool.ntp.example.org\n" % n for n in range(1000))[:SIZES[1]],
        FILES[2][0]: os.urandom(SIZES[2]),
        FILES[3][0]: b"".join(b"PRN %02d healthy\r\n" % (n % 33) for n in range(200))[:SIZES[3]],
    }
    for (path, _), size in zip(FILES, SIZES):
        target = os.path.join(folder, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as stream:
            stream.write(contents[path])
        if os.path.getsize(target) != size:
            raise BenchError(f"{path} is not {size} bytes")
    return folder


def run_fetch(bench, program, port, docroot):
    """tarvik-fetch from exec to exit; returns the seconds it took."""
    folder = bench.fresh_folder("fetch")
    device = os.path.join(folder, "device")
    for sub in ("Gpsct", "Lto Manager"):
        os.makedirs(os.path.join(device, GPS, sub))
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder,
           "http_proxy": f"http://127.0.0.1:{port}", "TARVIK_DEVICE_ROOT": device}
    started = time.monotonic()
    result = subprocess.run([program, "--quiet"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=bench.options.timeout)
    elapsed = time.monotonic() - started
    if result.returncode != 0:
        raise BenchError(f"tarvik-fetch failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    bench.check_files(docroot, [os.path.join(device, local) for _, local in FILES])
    shutil.rmtree(folder)
    return elapsed


def run_one_curl(bench, port, docroot):
    """One curl command for the four URLs, then one sync of the four files; returns the seconds."""
    folder = bench.fresh_folder("curl")
    targets = [os.path.join(folder, f"file{index}") for index in range(len(FILES))]
    outputs = " ".join(f"-o '{target}' 'http://{HOST}{path}'" for (path, _), target in zip(FILES, targets))
    script = f"curl -s {outputs} && sync {' '.join(repr(target) for target in targets)}"
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "http_proxy": f"http://127.0.0.1:{port}", "HOME": folder}
    started = time.monotonic()
    result = subprocess.run(["sh", "-c", script], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=bench.options.timeout)
    elapsed = time.monotonic() - started
    if result.returncode != 0:
        raise BenchError(f"curl failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    bench.check_files(docroot, targets)
    shutil.rmtree(folder)
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder with tarvik and tarvik-fetch (default build)")
    parser.add_argument("--rounds", type=int, default=9, help="alternating rounds (default 9)")
    parser.add_argument("--delay-ms", type=float, default=40, help="the relay's delay in ms (default 40)")
    parser.add_argument("--timeout", type=float, default=60, help="seconds one run may take (default 60)")
    parser.add_argument("--poll-ms", type=float, default=2, help="the window's status poll interval in ms (default 2)")
    parser.add_argument("--nginx", help="the nginx program (default: nginx on PATH or in /usr/sbin)")
    options = parser.parse_args()
    if options.rounds < 1 or options.delay_ms < 0:
        parser.error("--rounds must be at least 1 and --delay-ms not negative")
    options.program = os.path.abspath(os.path.join(options.build, "tarvik"))
    fetch_program = os.path.abspath(os.path.join(options.build, "tarvik-fetch"))
    for program in (options.program, fetch_program):
        if not os.access(program, os.X_OK):
            parser.error(f"{program} is not an executable; build it first")

    nginx = window_bench.find_nginx() if options.nginx is None else shutil.which(options.nginx)
    work = tempfile.mkdtemp(prefix="tarvik-latency-")
    desktop = relay = None
    try:
        window_bench.require_tools(nginx)
        desktop = window_bench.Desktop(work)
        desktop.start()
        root = make_docroot(os.path.join(work, "www"))
        _, (nginx_port,) = window_bench.start_nginx(desktop, nginx, os.path.join(work, "nginx"), [root])
        relay = LatencyRelay(nginx_port, options.delay_ms / 1000)
        bench = window_bench.Bench(options, desktop, work)
        print(f"build {os.path.abspath(options.build)}; {options.rounds} rounds; relay delay {options.delay_ms:g} ms "
              f"(set-up, first byte each way) in front of nginx", flush=True)

        peers = {
            "tarvik-fetch": lambda: run_fetch(bench, fetch_program, relay.port, root),
            "window": lambda: bench.run_tarvik(relay.port, root)[0],
            "one curl": lambda: run_one_curl(bench, relay.port, root),
        }
        # A first run of each warms the caches; it is not counted.
        for run in peers.values():
            run()
        times = {name: [] for name in peers}
        connections = {name: [] for name in peers}
        names = list(peers)
        for round_number in range(options.rounds):
            # The order turns every round, so that no peer always runs on another's leftovers.
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                before = relay.connections
                times[name].append(peers[name]())
                connections[name].append(relay.connections - before)
            print(f"  round {round_number + 1}: " + ", ".join(
                f"{name} {times[name][-1] * 1000:.0f} ms ({connections[name][-1]} conn.)" for name in names), flush=True)

        print("\npeer            best ms   median ms   connections")
        for name in names:
            used = sorted(set(connections[name]))
            print(f"{name:14s}  {min(times[name]) * 1000:7.0f}   {statistics.median(times[name]) * 1000:9.0f}   "
                  f"{'/'.join(map(str, used))}")
        curl_best = min(times["one curl"])
        print("\ntargets (ratio of bests):")
        for name in ("tarvik-fetch", "window"):
            ratio = min(times[name]) / curl_best
            print(f"  {name} at most {TARGET_RATIO} x one curl command: {ratio:.2f} x -> "
                  f"{'met' if ratio <= TARGET_RATIO else 'NOT met'}")
        bench.pointer.close()
    except BenchError as error:
        print(f"latency_bench: {error}", file=sys.stderr)
        return 1
    finally:
        if relay:
            relay.stop()
        if desktop:
            desktop.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Times Tarvik's start-up, exec to mapped window, against a minimal GTK 3 dialog in C.

    /usr/bin/python3 bench/startup_bench.py [--build build] [--rounds 20]

Both run in a private Xvfb, alternating, each round in a fresh order: the built tarvik (then
ended) and build/bench/minimal_gtk_dialog (a label, a button and a check box; it exits when its
window is mapped). The time runs from just before exec to the X server's MapNotify of the first
window. It prints the best and median of each, the ratio of the bests against the target, and
the dynamic loader's own start-up time for each program (LD_DEBUG=statistics), the part of the
time that goes before main.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.dont_write_bytecode = True

from desktop import Desktop, XEventWatcher, wait_until  # noqa: E402

TARGET_RATIO = 1.2


def time_to_map(desktop, name, argv, env):
    """Seconds from just before exec to the first window's mapping, and the program's log."""
    watcher = XEventWatcher(desktop.display)
    try:
        started = time.monotonic()
        process = desktop.start_process(name, argv, env)
        wait_until(lambda: watcher.collect(), 15, f"{name}'s window to be mapped", interval=0.001)
        mapped = time.monotonic() - started
    finally:
        watcher.close()
    process.kill()
    return mapped, process.log()


def loader_statistics(log):
    """The dynamic loader's start-up cycles and relocations, from its own statistics."""
    found = []
    for pattern in (r"total startup time in dynamic loader:\s*([\d,]+) cycles", r"number of relocations:\s*(\d+)"):
        match = re.search(pattern, log)
        found.append(match.group(1) if match else "?")
    return found


def linked_libraries(program):
    """How many shared libraries the program brings in at start, all the way down."""
    listed = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=20).stdout
    return sum(1 for line in listed.splitlines() if "=>" in line)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (default build)")
    parser.add_argument("--rounds", type=int, default=20, help="alternating rounds (default 20)")
    options = parser.parse_args()
    tarvik = os.path.abspath(os.path.join(options.build, "tarvik"))
    minimal = os.path.abspath(os.path.join(options.build, "bench", "minimal_gtk_dialog"))
    for program in (tarvik, minimal):
        if not os.access(program, os.X_OK):
            parser.error(f"{program} is not an executable; build it first")

    work = tempfile.mkdtemp(prefix="tarvik-startup-")
    desktop = None
    try:
        desktop = Desktop(work)
        desktop.start()
        device = os.path.join(work, "device")
        os.makedirs(device)
        runs = 0

        def run(name, extra=None):
            nonlocal runs
            runs += 1
            env = dict(desktop.base_env, **(extra or {}))
            if name == "tarvik":
                # A runtime folder of its own each time, as a fresh session would give it.
                instance = os.path.join(work, f"run-{runs}")
                os.makedirs(instance, mode=0o700)
                env.update({"TARVIK_DEVICE_ROOT": device, "XDG_RUNTIME_DIR": instance})
                return time_to_map(desktop, name, [tarvik], env)
            return time_to_map(desktop, name, [minimal], env)

        names = ["tarvik", "minimal dialog"]
        for name in names:
            run(name)  # warms the caches; not counted
        times = {name: [] for name in names}
        for round_number in range(options.rounds):
            order = names if round_number % 2 == 0 else list(reversed(names))
            for name in order:
                times[name].append(run(name)[0])
        print(f"{options.rounds} alternating rounds, exec to mapped window:")
        for name in names:
            print(f"  {name:15s} best {min(times[name]) * 1000:6.1f} ms, median {statistics.median(times[name]) * 1000:6.1f} ms")
        ratio = min(times["tarvik"]) / min(times["minimal dialog"])
        print(f"  tarvik at most {TARGET_RATIO} x the minimal dialog: {ratio:.2f} x -> "
              f"{'met' if ratio <= TARGET_RATIO else 'NOT met'}")
        print("before main (LD_DEBUG=statistics, one more run each; ldd):")
        for name, program in zip(names, (tarvik, minimal)):
            cycles, relocations = loader_statistics(run(name, {"LD_DEBUG": "statistics"})[1])
            print(f"  {name:15s} {cycles} cycles in the dynamic loader, {relocations} relocations, "
                  f"{linked_libraries(program)} libraries")
    finally:
        if desktop:
            desktop.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

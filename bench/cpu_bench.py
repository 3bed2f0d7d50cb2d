#!/usr/bin/python3
"""Measures the CPU time per MiB of a large orbit file: tarvik-fetch against curl.

    /usr/bin/python3 bench/cpu_bench.py [--build build] [--mib 256] [--rounds 5]

nginx on 127.0.0.1 serves an orbit file of random bytes; each round runs, in alternating order,
`tarvik-fetch --only orbit` and `curl -s -o F U && sync F` through nginx as the http proxy, both
writing below /dev/shm where it exists, so the disk is not what is measured. The user and system
CPU time of each comes from wait4 (for the curl command: of the shell and all it ran). It prints
the best and median of user+sys milliseconds per MiB for each, and their ratio.
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from real_window_bench import (GPS, HOST, ORBIT, BenchError, find_nginx, free_port,  # noqa: E402
                               nginx_config, write_random)


def timed(argv, env):
    """Runs argv; returns (wall seconds, user+sys CPU seconds) of it and everything it waited for."""
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        raise BenchError(f"{argv[0]} failed ({process.returncode}): {error}")
    return elapsed, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder with tarvik-fetch (default build)")
    parser.add_argument("--mib", type=int, default=256, help="orbit file size in MiB (default 256)")
    parser.add_argument("--rounds", type=int, default=5, help="alternating rounds (default 5)")
    options = parser.parse_args()
    fetch = os.path.abspath(os.path.join(options.build, "tarvik-fetch"))
    if not os.access(fetch, os.X_OK):
        parser.error(f"{fetch} is not an executable; build it first")
    nginx = find_nginx()
    if not nginx or not shutil.which("curl"):
        parser.error("needs nginx and curl (Debian: nginx-light curl)")

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="tarvik-cpu-", dir=base)
    server = None
    try:
        root = os.path.join(work, "www")
        source = os.path.join(root, ORBIT.lstrip("/"))
        os.makedirs(os.path.dirname(source))
        write_random(source, options.mib << 20)
        prefix = os.path.join(work, "nginx")
        os.makedirs(prefix)
        port = free_port()
        config = os.path.join(prefix, "nginx.conf")
        with open(config, "w") as stream:
            stream.write(nginx_config(prefix, [(port, root)]))
        server = subprocess.Popen([nginx, "-p", prefix, "-c", config, "-e", os.path.join(prefix, "error.log")],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        if server.poll() is not None:
            raise BenchError("nginx did not start")

        device = os.path.join(work, "device")
        os.makedirs(os.path.join(device, GPS, "Gpsct"))
        os.makedirs(os.path.join(device, GPS, "Lto Manager"))
        written = os.path.join(device, GPS, "Gpsct", "lto.dat")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work,
               "http_proxy": f"http://127.0.0.1:{port}", "TARVIK_DEVICE_ROOT": device}
        curl_out = os.path.join(work, "curl.out")
        peers = {
            "tarvik-fetch": ([fetch, "--quiet", "--only", "orbit"], written),
            "curl": (["sh", "-c", f"curl -s -o '{curl_out}' 'http://{HOST}{ORBIT}' && sync '{curl_out}'"], curl_out),
        }
        cpu = {name: [] for name in peers}
        wall = {name: [] for name in peers}
        for name, (argv, _) in peers.items():
            timed(argv, env)  # warm-up, not counted
        for round_number in range(options.rounds):
            order = list(peers) if round_number % 2 == 0 else list(reversed(peers))
            for name in order:
                argv, output = peers[name]
                seconds, used = timed(argv, env)
                if not filecmp.cmp(source, output, shallow=False):
                    raise BenchError(f"{name} did not write the served file")
                os.remove(output)
                wall[name].append(seconds)
                cpu[name].append(used)
            print(f"  round {round_number + 1}: " + ", ".join(
                f"{name} {cpu[name][-1] * 1000:.0f} ms CPU in {wall[name][-1] * 1000:.0f} ms" for name in order),
                flush=True)

        print(f"\n{options.mib} MiB; user+sys CPU per MiB, best / median:")
        for name in peers:
            print(f"  {name:13s} {min(cpu[name]) * 1000 / options.mib:6.2f} / "
                  f"{statistics.median(cpu[name]) * 1000 / options.mib:6.2f} ms   "
                  f"(wall best {min(wall[name]):.3f} s)")
        print(f"  ratio of bests: {min(cpu['tarvik-fetch']) / min(cpu['curl']):.2f} x curl")
    except BenchError as error:
        print(f"cpu_bench: {error}", file=sys.stderr)
        return 1
    finally:
        if server:
            server.terminate()
            server.wait(10)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""What the Python suites give the program they run: a device root of its own, the four files
below it, and the settings through which a sanitizer build reports.
"""

import os

LTO_MANAGER = "Application Data/Global Locate/Lto Manager"
GPSCT = "Application Data/Global Locate/Gpsct"
# The four files below the device root, by name, and the order in which a run fetches them.
FILES = {
    "time": f"{LTO_MANAGER}/DownloadTime.txt",
    "ntp": f"{LTO_MANAGER}/NtpList.txt",
    "orbit": f"{GPSCT}/lto.dat",
    "status": f"{GPSCT}/svstatus.txt",
}
ORDER = ["time", "ntp", "orbit", "status"]


def make_device_root(root):
    """Makes a fresh device root with the two folders the program writes into."""
    for folder in (LTO_MANAGER, GPSCT):
        os.makedirs(os.path.join(root, folder))
    return root


def sanitizer_settings():
    """The sanitizer builds' settings from this process's environment; they lead nowhere else."""
    return {name: os.environ[name] for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
            if name in os.environ}

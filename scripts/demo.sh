#!/usr/bin/env bash
# Builds Tarvik and opens it against the bundled assistance-data server with
# sample files, so that a press of Connect runs to "Done." with four files
# written into a demo handheld folder.
#
# Usage: scripts/demo.sh   (after scripts/setup-debian.sh, on a Wayland or X11 desktop)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tarvik tarvik-demo-server

# A handheld with the GPS software installed has these folders; Tarvik creates none.
device=build/demo-device
mkdir -p "$device/Application Data/Global Locate/Gpsct" "$device/Application Data/Global Locate/Lto Manager"

port_file=$(mktemp)
./build/tools/tarvik-demo-server --root tools/demo-files --port 0 --port-file "$port_file" 2>build/demo-server.log >/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$port_file"' EXIT
for _ in $(seq 100); do
  [ -s "$port_file" ] && break
  sleep 0.05
done
port=$(cat "$port_file")

echo "demo server on 127.0.0.1:$port (log: build/demo-server.log)"
echo "files go to $PWD/$device"
# The proxy route sends the fixed URLs to the local server, whatever their host names.
status=0
http_proxy="http://127.0.0.1:$port" no_proxy="" TARVIK_DEVICE_ROOT="$PWD/$device" ./build/tarvik || status=$?

echo "files now in $device:"
find "$device" -type f -printf '  %P (%s bytes)\n'
exit "$status"

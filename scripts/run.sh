#!/usr/bin/env bash
# Installs what is missing, builds, and runs Tavrel.
#
# With no arguments it shows the main job on the simulated camera: an unattended sync recording
# (command line /q) in which the camera comes on after a second, is recorded for five seconds
# and goes off; the exit countdown (three seconds, from out/TAVREL.ini) runs and the program
# exits, leaving out/DV_YYYYMMDD_HHMMSS.avi named with the recording's start time. Arguments, when given, are
# the program's own command line; the environment variables of README.md choose the camera,
# the front end and the power backend.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DTAVREL_WERROR=ON >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target tavrel >&2

mkdir -p "$root/out"
cd "$root/out"
export TAVREL_CAMERA="${TAVREL_CAMERA:-sim:schedule=1-6}"
export TAVREL_POWER="${TAVREL_POWER:-log}"
export TAVREL_DRIVE_C="${TAVREL_DRIVE_C:-$root/out}"
if [ $# -eq 0 ]; then
    # An unattended run reads its settings but never writes them.
    [ -e TAVREL.ini ] || printf '[SYNC_REC]\nWAIT_QUIT=3\n' >TAVREL.ini
    set -- /q
fi
exec "$root/build/src/tavrel" "$@"

#!/usr/bin/env bash
# CPU cost of the live picture in the GTK window, previewing at half size (360x240, 29.97
# pictures a second) on a virtual X display. Reports the share of one core used by the program
# and by the X server, and the pictures shown a second. Target: the program at most 10%.
#
#   bench/gtk_preview.sh [build-folder] [seconds]
#
# With the simulated camera bound to the window, the whole program is measured (decoding
# included); otherwise the GTK front end alone, fed pictures at the same rate.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-10}
cmake --build "$build" --target tavrel gtk_picture_pump -j2 >/dev/null ||
    echo "(build failed: measuring what was built before)"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3<> >(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
xvfb=$!
pids+=("$xvfb")
read -r -u 3 number
export DISPLAY=":$number" GSETTINGS_BACKEND=memory TAVREL_POWER=log
export PULSE_SERVER=${PULSE_SERVER:-unix:/nonexistent/tavrel-bench}

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# Waits up to $2 seconds for the dump to contain $1.
wait_dump() {
    for _ in $(seq $(($2 * 10))); do
        grep -qF -- "$1" "$work/dump.txt" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

binary=$(realpath "$build/src/tavrel")
(cd "$work" && HOME="$work" TAVREL_FRONTEND=gtk TAVREL_CAMERA=sim TAVREL_GTK_DUMP="$work/dump.txt" \
    exec "$binary" >"$work/out.txt" 2>&1) &
program=$!
pids+=("$program")
what="tavrel (simulated camera, preview)"
if wait_dump "[1000 at 40]" 10; then
    # The Preview button: the first of the toolbar, below the caption and the menu bar.
    xdotool mousemove 22 53 click 1
    wait_dump "| Preview Only |" 10
    sleep 2
    measured=$program
else
    kill "$program" 2>/dev/null || true
    what="GTK front end alone (the simulated camera is not bound to the window yet)"
    "$build/tests/e2e/gtk/gtk_picture_pump" $((seconds + 4)) >"$work/pump.txt" &
    measured=$!
    pids+=("$measured")
    sleep 2
fi

shown() { sed -n 's/^pictures: \([0-9]*\) shown.*/\1/p' "$work/dump.txt" 2>/dev/null || echo 0; }
shownBefore=$(shown)
before=$(ticks "$measured")
xbefore=$(ticks "$xvfb")
sleep "$seconds"
after=$(ticks "$measured")
xafter=$(ticks "$xvfb")
shownAfter=$(shown)
awk -v d=$((after - before)) -v x=$((xafter - xbefore)) -v hz="$hz" -v s="$seconds" -v what="$what" 'BEGIN {
    printf "%s: %.1f%% of one core over %d s\n", what, 100 * d / hz / s, s
    printf "X server (drawing on the virtual display): %.1f%% of one core\n", 100 * x / hz / s
    printf "target: the program at most 10%%\n"
}'
if [ -n "$shownAfter" ] && [ "$shownAfter" != 0 ]; then
    awk -v n=$((shownAfter - shownBefore)) -v s="$seconds" 'BEGIN { printf "pictures shown: %.1f a second\n", n / s }'
else
    wait "$measured" 2>/dev/null || true
    grep '^pictures:' "$work/pump.txt" || true
fi

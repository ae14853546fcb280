#!/usr/bin/env bash
# CPU cost of the live picture in the GTK window at half size (360x240, 29.97 pictures a second)
# on a virtual X display, with the simulated camera. Two runs, one after the other:
#   - preview: the window started as a person would, and its Preview button clicked;
#   - preview while recording: an unattended run (`/n`) that records from the start, its
#     recording graph's preview branch decoding at half size into the window.
# Each reports the share of one core used by the whole program (decoding included) and by the
# X server, the pictures shown a second, and the machine's load average (it is shared: the CPU
# time of the processes is what counts, but a loaded machine costs a little more of it).
# Target: the program at most 5% of one core, previewing and recording.
#
#   bench/gtk_preview.sh [BUILD_DIR] [SECONDS] [--preview-only | --record-only | --frontend-alone]
#
# --frontend-alone measures instead the GTK front end by itself (tests/e2e/gtk/picture_pump.cpp),
# handed a 360x240 picture at the same rate: what the window costs without the graph.
#
# The recording goes next to the build, on the disk a recording would use, and is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
seconds=10
runs="preview record"
positional=0
while [ $# -gt 0 ]; do
    case $1 in
        --preview-only) runs=preview; shift ;;
        --record-only) runs=record; shift ;;
        --frontend-alone) runs=alone; shift ;;
        -*)
            echo "usage: $0 [BUILD_DIR] [SECONDS] [--preview-only | --record-only | --frontend-alone]" >&2
            exit 2
            ;;
        *)
            if [ $positional = 0 ]; then build=$1; else seconds=$1; fi
            positional=$((positional + 1))
            shift
            ;;
    esac
done
cmake --build "$build" --target tavrel gtk_picture_pump -j2 >/dev/null ||
    echo "(build failed: measuring what was built before)"
binary=$(realpath "$build/src/tavrel")
work=$(mktemp -d "$(realpath "$build")/bench-gtk.XXXXXX")
# The window's description (TAVREL_GTK_DUMP, read here for the pictures shown) is kept in
# memory where it can be: rewritten on a disk, it would add the disk's work to the figures.
dumps=$(mktemp -d /dev/shm/tavrel-bench.XXXXXX 2>/dev/null || mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work" "$dumps"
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

# Waits up to $3 seconds for the dump of run $1 to contain $2.
wait_dump() {
    for _ in $(seq $(($3 * 10))); do
        grep -qF -- "$2" "$dumps/$1.txt" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
shown() { sed -n 's/^pictures: \([0-9]*\) shown.*/\1/p' "$dumps/$1.txt" 2>/dev/null || echo 0; }
captured() { sed -n 's/.*| Capt \([0-9]*\) frames.*/\1/p' "$dumps/$1.txt" 2>/dev/null || echo 0; }

# The CPU ticks of process $1 and of the X server over $seconds: sets used, xused, and load
# (the load average at the end).
sample_cpu() {
    local before xbefore
    before=$(ticks "$1")
    xbefore=$(ticks "$xvfb")
    sleep "$seconds"
    used=$(($(ticks "$1") - before))
    xused=$(($(ticks "$xvfb") - xbefore))
    load=$(cut -d' ' -f1-3 /proc/loadavg)
}
# The front end alone, fed pictures by a program of its own for $seconds.
measure_alone() {
    local pump used xused load
    "$build/tests/e2e/gtk/gtk_picture_pump" $((seconds + 4)) >"$work/pump.txt" &
    pump=$!
    pids+=("$pump")
    sleep 2
    sample_cpu "$pump"
    wait "$pump" 2>/dev/null || true
    awk -v d="$used" -v x="$xused" -v hz="$hz" -v s="$seconds" \
        -v load="$load" 'BEGIN {
        printf "GTK front end alone, %d s (load average %s):\n", s, load
        printf "  front end: %4.1f%% of one core\n", 100 * d / hz / s
        printf "  X server:  %4.1f%% of one core\n", 100 * x / hz / s
    }'
    sed -n 's/^pictures: /  pictures over the whole run: /p' "$work/pump.txt"
}

# Runs the program for case $1 (preview | record), measures it for $seconds and reports.
measure() {
    [ "$1" = alone ] && { measure_alone; return; }
    local run=$work/$1 program what
    mkdir -p "$run/run" "$run/c"
    local args=()
    [ "$1" = record ] && args=(/n)
    (cd "$run" && HOME="$run" XDG_RUNTIME_DIR="$run/run" TAVREL_DRIVE_C="$run/c" \
        TAVREL_FRONTEND=gtk TAVREL_CAMERA=sim TAVREL_GTK_DUMP="$dumps/$1.txt" \
        exec "$binary" "${args[@]}" </dev/null >"$run/out.txt" 2>&1) &
    program=$!
    pids+=("$program")
    if [ "$1" = preview ]; then
        what="preview"
        wait_dump "$1" "[1000 at 40]" 10 || { cat "$run/out.txt"; echo "$0: no window" >&2; exit 1; }
        # The Preview button: the first of the toolbar, below the caption and the menu bar.
        xdotool mousemove 22 53 click 1
        wait_dump "$1" "| Preview Only |" 10 || { echo "$0: the preview did not start" >&2; exit 1; }
    else
        what="preview while recording"
        wait_dump "$1" "| Capt " 20 || { cat "$run/out.txt"; echo "$0: no recording" >&2; exit 1; }
    fi
    wait_dump "$1" "picture 360x240" 10 || { echo "$0: no picture at half size" >&2; exit 1; }
    sleep 2
    local shown0 captured0 used xused load
    shown0=$(shown "$1")
    captured0=$(captured "$1")
    sample_cpu "$program"
    local shown1 captured1
    shown1=$(shown "$1")
    captured1=$(captured "$1")
    kill -TERM "$program"
    wait "$program" 2>/dev/null || true
    awk -v d="$used" -v x="$xused" -v hz="$hz" -v s="$seconds" \
        -v what="$what" -v n=$((shown1 - shown0)) -v load="$load" 'BEGIN {
        printf "%s, %d s (load average %s):\n", what, s, load
        printf "  tavrel:   %4.1f%% of one core (target at most 5%%)\n", 100 * d / hz / s
        printf "  X server: %4.1f%% of one core\n", 100 * x / hz / s
        printf "  pictures shown: %.1f a second\n", n / s
    }'
    if [ "$1" = record ]; then
        local file frames
        file=$(find "$run/c" -name '*.avi' | head -n 1)
        frames=$(ffprobe -v error -count_packets -select_streams v:0 \
            -show_entries stream=nb_read_packets -of csv=p=0 "$file" 2>/dev/null || echo "?")
        awk -v c=$((captured1 - captured0)) -v s="$seconds" -v f="$frames" 'BEGIN {
            printf "  frames recorded: %.1f a second (the file holds %s)\n", c / s, f
        }'
    fi
}

for case in $runs; do measure "$case"; done

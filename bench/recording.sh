#!/usr/bin/env bash
# The recorder at work: headless, on the simulated camera, an unattended run (`/n`) that records
# from the start, with the preview branch of the recording graph decoding at half size.
#   - CPU: the program's user + system time over the first minute of recording, as a share of
#     one core (from /proc/PID/stat). Target: at most 1%.
#   - Drops: the status line's "(D drop)" count over a minute while another process keeps a core
#     busy, then for the rest of the run while one busy process per core keeps every core busy.
#     Target: none.
#   - Memory: VmRSS at minute 1 and at the last minute. Target: growth below 1 MB (minute 10).
#
#   bench/recording.sh [BUILD_DIR] [--minutes N] [--busy-seconds S]
#     --minutes N        how long to record, at least 3 (default 10, the figure the target is for)
#     --busy-seconds S   how long the one busy loop runs, from minute 1 (default 60); every core
#                        is kept busy from then to the end
# The preview decodes nothing (the headless front end shows no pixels); TAVREL_HEADLESS_PICTURES=1
# in the environment makes it decode at half size as a window would.
# The recording goes next to the build, on the disk a recording would use, and is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
minutes=10
busy=60
while [ $# -gt 0 ]; do
    case $1 in
        --minutes) minutes=$2; shift 2 ;;
        --busy-seconds) busy=$2; shift 2 ;;
        -*) echo "usage: $0 [BUILD_DIR] [--minutes N] [--busy-seconds S]" >&2; exit 2 ;;
        *) build=$1; shift ;;
    esac
done
if [ "$minutes" -lt 3 ] || [ "$busy" -gt 60 ]; then
    echo "$0: --minutes must be at least 3 and --busy-seconds at most 60" >&2
    exit 2
fi
[ -x "$build/src/tavrel" ] || cmake --build "$build" --target tavrel -j2 >/dev/null
binary=$(realpath "$build/src/tavrel")

work=$(mktemp -d "$(realpath "$build")/bench-recording.XXXXXX")
program=""
busy_pid=""
all_busy_pids=""
cleanup() {
    [ -n "$busy_pid" ] && kill "$busy_pid" 2>/dev/null
    for pid in $all_busy_pids; do kill "$pid" 2>/dev/null; done
    [ -n "$program" ] && kill "$program" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/c"

# Standard input stays open (and silent) for the whole run through a fifo of our own.
mkfifo "$work/in"
(cd "$work" && XDG_RUNTIME_DIR="$work/run" TAVREL_DRIVE_C="$work/c" HOME="$work" \
    TAVREL_CAMERA=sim TAVREL_POWER=log TAVREL_FRONTEND=headless \
    TAVREL_HEADLESS_PICTURES=${TAVREL_HEADLESS_PICTURES:-} \
    exec "$binary" /n <"$work/in" >"$work/out.txt" 2>&1) &
program=$!
exec 3>"$work/in"

hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$program/stat"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$program/status"; }
# "CAPTURED DROPPED" from the last status line.
counters() {
    sed -n 's/^status 1: Capt \([0-9]*\) frames (\([0-9]*\) drop).*/\1 \2/p' "$work/out.txt" |
        tail -n 1
}
# Sleeps until $1 seconds after the recording began.
at() {
    local wait
    wait=$(awk -v t="$1" -v s="$started" -v now="$(date +%s.%N)" 'BEGIN { w = s + t - now; print (w > 0 ? w : 0) }')
    sleep "$wait"
}

for _ in $(seq 300); do
    [ -n "$(counters)" ] && break
    kill -0 "$program" 2>/dev/null || { cat "$work/out.txt"; echo "$0: the program ended" >&2; exit 1; }
    sleep 0.1
done
[ -n "$(counters)" ] || { cat "$work/out.txt"; echo "$0: no recording after 30 s" >&2; exit 1; }
started=$(date +%s.%N)
cpu0=$(ticks)

at 60
cpu1=$(ticks)
rss1=$(rss_kb)
read -r captured1 dropped1 <<<"$(counters)"

# Another core kept busy: one process spinning, bounded in time.
timeout "$busy" sh -c 'while :; do :; done' &
busy_pid=$!
at $((60 + busy))
wait "$busy_pid" 2>/dev/null || true
busy_pid=""
cpu2=$(ticks)
read -r captured2 dropped2 <<<"$(counters)"
load1=$(cut -d' ' -f1-3 /proc/loadavg)

# Every core kept busy to the end: one spinning process per core, each as entitled to the CPU as
# the recorder is.
cores=$(nproc)
rest=$((minutes * 60 - 60 - busy))
for _ in $(seq "$cores"); do
    timeout "$rest" sh -c 'while :; do :; done' &
    all_busy_pids="$all_busy_pids $!"
done
at $((minutes * 60 - 2))
cpu3=$(ticks)
load=$(cut -d' ' -f1-3 /proc/loadavg)
at $((minutes * 60))
for pid in $all_busy_pids; do wait "$pid" 2>/dev/null || true; done
all_busy_pids=""
rssN=$(rss_kb)
read -r capturedN droppedN <<<"$(counters)"

kill -TERM "$program"
wait "$program" || true
program=""
exec 3>&-
file=$(find "$work/c" -name '*.avi' | head -n 1)
read_frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
    -of csv=p=0 "$file" 2>/dev/null || echo "?")

preview="preview decoding nothing (no pixels shown)"
[ -n "${TAVREL_HEADLESS_PICTURES:-}" ] && preview="preview decoding at half size"
echo "recording $minutes min, headless, simulated NTSC camera, $preview"
echo "load average (the machine is shared): after the one busy core $load1; with every core busy $load"
awk -v c="$((cpu1 - cpu0))" -v b="$((cpu2 - cpu1))" -v a="$((cpu3 - cpu2))" -v hz="$hz" \
    -v busy="$busy" -v rest="$((rest - 2))" -v cores="$cores" 'BEGIN {
    printf "CPU, minute 1:                 %5.2f%% of one core (target at most 1%%)\n", 100 * c / hz / 60
    printf "CPU, next %2d s, core busy:     %5.2f%% of one core\n", busy, 100 * b / hz / busy
    printf "CPU, %d cores busy, %3d s:      %5.2f%% of one core\n", cores, rest, 100 * a / hz / rest
}'
printf "dropped while a core was busy: %d of %d frames (target 0)\n" \
    $((dropped2 - dropped1)) $((captured2 - captured1))
printf "dropped while %d cores were busy: %d of %d frames (target 0)\n" "$cores" \
    $((droppedN - dropped2)) $((capturedN - captured2))
printf "dropped in the whole run:      %d of %d frames\n" "$droppedN" "$capturedN"
awk -v a="$rss1" -v b="$rssN" -v m="$minutes" 'BEGIN {
    printf "VmRSS: minute 1 %.1f MB, minute %d %.1f MB, growth %.2f MB (target below 1 MB at minute 10)\n",
        a / 1024, m, b / 1024, (b - a) / 1024
}'
echo "file: $read_frames video frames read by ffprobe (status line: $capturedN captured)"

#!/usr/bin/env bash
# Capturing three minutes of NTSC DV from a pipe at full speed (not paced), as `tavrel-dv capture
# - out.avi` takes a tape: its CPU time (user + system, the capturing process alone, not the
# one feeding the pipe) against `dd bs=1M` copying the same bytes from the same pipe and against
# `ffmpeg -f dv -i - -c copy -f avi`. Targets: at most 1.0x dd's CPU and at most 0.4x ffmpeg's.
# The same for raw DV output (capture --format dv) beside them. A capture digests each file it
# writes once for MD5SUMS, after its headers are final: one MD5 of the same bytes (openssl) is
# shown as the floor that puts under it.
#   bench/capture.sh [BUILD_DIR]     RUNS=N: the best of N runs each (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$build/tools/tavrel-dv/tavrel-dv
[ -x "$tool" ] || cmake --build "$build" --target tavrel-dv -j2 >/dev/null
# Output next to the build, on the disk a capture would use, not in a RAM-backed /tmp.
work=$(mktemp -d "$PWD/$build/bench-capture.XXXXXX")
trap 'rm -rf "$work"' EXIT

in=$work/in.dv
"$tool" generate -y "$in" --seconds 180 --recordings 1 >/dev/null
frames=$(( $(stat -c %s "$in") / 120000 ))
cat "$in" >/dev/null  # every run reads from the page cache
runs=${RUNS:-3}

# "wall cpu" of the consumer of `cat IN |`: its own user + system time, from wait4.
measure() {
    python3 - "$in" "$@" <<'PY'
import os, subprocess, sys, time
src = open(sys.argv[1], "rb")
start = time.monotonic()
feed = subprocess.Popen(["cat"], stdin=src, stdout=subprocess.PIPE)
take = subprocess.Popen(sys.argv[2:], stdin=feed.stdout, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
feed.stdout.close()
_, status, usage = os.wait4(take.pid, 0)
feed.wait()
wall = time.monotonic() - start
if status != 0:
    sys.exit(f"{sys.argv[2:]} failed: {status}")
print(f"{wall:.3f} {usage.ru_utime + usage.ru_stime:.3f}")
PY
}

best() {
    local clean=$1; shift
    local b="" line
    for _ in $(seq "$runs"); do
        rm -rf "$clean"; mkdir -p "$work/out"
        line=$(measure "$@")
        if [ -z "$b" ] || awk -v a="${line#* }" -v b="${b#* }" 'BEGIN { exit !(a < b) }'; then b=$line; fi
    done
    rm -rf "$clean"
    echo "$b"
}

ours=$(best "$work/out" "$tool" capture - "$work/out/tape.avi")
raw=$(best "$work/out" "$tool" capture --format dv - "$work/out/tape.dv")
copy=$(best "$work/out" dd of="$work/out/copy.dv" bs=1M)
# The AVI writer syncs its file every second, so that a crash loses at most that much; the
# writeback it starts is then charged to it, where dd leaves it to the kernel's threads.
synced=$(best "$work/out" dd of="$work/out/copy.dv" bs=1M conv=fdatasync)
md5=$(best "$work/out" openssl md5)
theirs=$(best "$work/out" ffmpeg -nostdin -v error -y -f dv -i - -c copy -f avi "$work/out/ffmpeg.avi")

echo "$frames frames of NTSC DV ($(( $(stat -c %s "$in") / 1000000 )) MB) from a pipe, best of $runs runs each"
echo "load average (the machine is shared): $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-14s %10s %10s\n" "" "wall s" "cpu s"
printf "%-14s %10s %10s\n" "capture avi" $ours
printf "%-14s %10s %10s\n" "capture dv" $raw
printf "%-14s %10s %10s\n" "dd bs=1M" $copy
printf "%-14s %10s %10s\n" "dd+sync" $synced
printf "%-14s %10s %10s\n" "ffmpeg" $theirs
printf "%-14s %10s %10s\n" "md5" $md5
awk -v a="${ours#* }" -v r="${raw#* }" -v f="${theirs#* }" -v d="${copy#* }" -v s="${synced#* }" -v m="${md5#* }" 'BEGIN {
    printf "capture avi / dd CPU:     %.2f (target at most 1.00)\n", a / d
    printf "capture avi / ffmpeg CPU: %.2f (target at most 0.40)\n", a / f
    printf "capture avi / dd+sync CPU: %.2f\n", a / s
    printf "capture dv / dd CPU:      %.2f (target at most 1.00)\n", r / d
    printf "(dd + md5) / dd CPU:      %.2f (the floor with MD5SUMS)\n", (d + m) / d
}'

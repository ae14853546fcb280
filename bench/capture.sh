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
. bench/lib/measure.sh
use_tavrel_dv "${1:-build}"
make_work_folder capture

in=$work/in.dv
"$tool" generate -y "$in" --seconds 180 --recordings 1 >/dev/null
frames=$(( $(stat -c %s "$in") / 120000 ))
cat "$in" >/dev/null  # every run reads from the page cache

# Each run into an empty folder.
fresh() { rm -rf "$work/out"; mkdir -p "$work/out"; }

ours=$(best --stdin "$in" "$tool" capture - "$work/out/tape.avi")
raw=$(best --stdin "$in" "$tool" capture --format dv - "$work/out/tape.dv")
copy=$(best --stdin "$in" dd of="$work/out/copy.dv" bs=1M)
# The AVI writer syncs its file every second, so that a crash loses at most that much; the
# writeback it starts is then charged to it, where dd leaves it to the kernel's threads.
synced=$(best --stdin "$in" dd of="$work/out/copy.dv" bs=1M conv=fdatasync)
md5=$(best --stdin "$in" openssl md5)
theirs=$(best --stdin "$in" ffmpeg -nostdin -v error -y -f dv -i - -c copy -f avi "$work/out/ffmpeg.avi")

echo "$frames frames of NTSC DV ($(( $(stat -c %s "$in") / 1000000 )) MB) from a pipe, best of $runs runs each"
echo "load average (the machine is shared): $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-14s %10s %10s\n" "" "wall s" "cpu s"
row() { printf "%-14s %10s %10s\n" "$1" "$(wall_of "$2")" "$(cpu_of "$2")"; }
row "capture avi" "$ours"
row "capture dv" "$raw"
row "dd bs=1M" "$copy"
row "dd+sync" "$synced"
row "ffmpeg" "$theirs"
row "md5" "$md5"
awk -v a="$(cpu_of "$ours")" -v r="$(cpu_of "$raw")" -v f="$(cpu_of "$theirs")" -v d="$(cpu_of "$copy")" \
    -v s="$(cpu_of "$synced")" -v m="$(cpu_of "$md5")" 'BEGIN {
    printf "capture avi / dd CPU:     %.2f (target at most 1.00)\n", a / d
    printf "capture avi / ffmpeg CPU: %.2f (target at most 0.40)\n", a / f
    printf "capture avi / dd+sync CPU: %.2f\n", a / s
    printf "capture dv / dd CPU:      %.2f (target at most 1.00)\n", r / d
    printf "(dd + md5) / dd CPU:      %.2f (the floor with MD5SUMS)\n", (d + m) / d
}'

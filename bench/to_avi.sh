#!/usr/bin/env bash
# Converting three minutes of NTSC DV to a type-2 AVI: `tavrel-dv to-avi` against
# `ffmpeg -c:v copy -c:a pcm_s16le` and against a plain copy with dd (the floor: the same bytes
# read and written). Wall time and CPU time (user + system) of each, and the ratios.
# Targets, in CPU time: to-avi at most 0.4x ffmpeg's and at most 1.0x dd's. A dd that syncs
# its output at the end is shown beside them: to-avi's file is on disk when it ends, and so is
# that one's. The machine's load average is printed with the figures: on a shared machine they
# vary from run to run, which the best of RUNS only partly hides. Beside them, one MD5 of the
# same bytes (openssl, the library to-avi uses): to-avi digests its whole file once for MD5SUMS,
# after the file's headers are final, so that much is its floor whatever else it saves.
# Then a file past 4 GiB through the tool, with every frame checked in order by ffprobe.
#   bench/to_avi.sh [BUILD_DIR] [--no-big]     RUNS=N: the best of N runs each (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/measure.sh
big=yes
[ "${2:-}" = "--no-big" ] && big=no
use_tavrel_dv "${1:-build}"
make_work_folder to-avi

in=$work/in.dv
if ! "$tool" generate -y "$in" --seconds 180 >/dev/null 2>&1; then
    ffmpeg -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i sine=frequency=1000:sample_rate=48000 \
        -ac 2 -t 180 -target ntsc-dv "$in"
fi
frames=$(( $(stat -c %s "$in") / 120000 ))
cat "$in" >/dev/null  # every run reads from the page cache

# Each run on fresh output files.
fresh() { rm -f "$work/ours.avi" "$work/ffmpeg.avi" "$work/copy.dv"; }

ours=$(best "$tool" to-avi -y "$in" "$work/ours.avi")
theirs=$(best ffmpeg -nostdin -v error -y -i "$in" -c:v copy -c:a pcm_s16le "$work/ffmpeg.avi")
copy=$(best dd if="$in" of="$work/copy.dv" bs=1M)
synced=$(best dd if="$in" of="$work/copy.dv" bs=1M conv=fdatasync)
md5=$(best openssl md5 "$in")

echo "$frames frames of NTSC DV ($(( $(stat -c %s "$in") / 1000000 )) MB), best of $runs runs each"
echo "load average (the machine is shared): $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-10s %10s %10s\n" "" "wall s" "cpu s"
row() { printf "%-10s %10s %10s\n" "$1" "$(wall_of "$2")" "$(cpu_of "$2")"; }
row to-avi "$ours"
row ffmpeg "$theirs"
row dd "$copy"
row "dd+sync" "$synced"
row "md5" "$md5"
awk -v a="$(cpu_of "$ours")" -v f="$(cpu_of "$theirs")" -v d="$(cpu_of "$copy")" \
    -v s="$(cpu_of "$synced")" -v m="$(cpu_of "$md5")" 'BEGIN {
    printf "to-avi / ffmpeg CPU:  %.2f (target at most 0.40)\n", a / f
    printf "to-avi / dd CPU:      %.2f (target at most 1.00)\n", a / d
    printf "to-avi / dd+sync CPU: %.2f\n", a / s
    printf "(dd + md5) / dd CPU:  %.2f (the floor with MD5SUMS)\n", (d + m) / d
}'

# FFmpeg's libraries (and the hundred-odd they pull in) cost more to load than to-avi's own
# work on a short file: tavrel-dv must not load them; tavrel-dv-av does.
libs=$(ldd "$tool" | grep -c '=>' || true)
if ldd "$tool" | grep -q 'libav'; then
    echo "tavrel-dv loads $libs shared libraries, FFmpeg's among them (it should not)"
else
    echo "tavrel-dv loads $libs shared libraries, none of FFmpeg's"
fi

[ "$big" = yes ] || exit 0
# Past 4 GiB: the three minutes seven times over, through standard input.
echo
big_avi=$work/big.avi
for _ in 1 2 3 4 5 6 7; do cat "$in"; done | "$tool" to-avi -y - "$big_avi"
size=$(stat -c %s "$big_avi")
want=$(( frames * 7 ))
ffprobe -v error -select_streams v:0 -show_entries packet=pts,pos -of csv=p=0 "$big_avi" |
    awk -F, -v want="$want" -v size="$size" '
        $1 != n || $2 <= last { print "frame " n " out of order: pts " $1 " at " $2; bad = 1; exit 1 }
        { last = $2; n++ }
        END { if (bad) exit 1
              if (n != want) { print "ffprobe counts " n " frames of " want; exit 1 }
              printf "past 4 GiB: %.0f bytes, all %d frames in order (the last at byte %.0f)\n", size, n, last }'

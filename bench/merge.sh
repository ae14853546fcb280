#!/usr/bin/env bash
# Merging two passes of one tape: `tavrel-dv merge PASS1 PASS2 -o OUT` against reading the two
# passes with `cat PASS1 PASS2 > /dev/null` (the floor: the same bytes read). CPU time (user +
# system), wall time and the peak resident memory of each; the merge once into /dev/null (its
# own work), once into a file beside the passes (with the writing and the report), and once with
# --report, the archive's record: every frame's MD5 and the file's sum in MD5SUMS.
# The passes are MINUTES of generated NTSC DV (default 3: some 650 MB each), each with 1 % of
# its picture blocks concealed at random, its own; pass 2 lacks the first second and a few
# frames further on. Memory must not grow with the passes: MINUTES=6 shows it staying put.
# The machine's load average is printed with the figures.
#   bench/merge.sh [BUILD_DIR]     RUNS=N: the best of N runs each (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/measure.sh
use_tavrel_dv "${1:-build}"
make_work_folder merge
minutes=${MINUTES:-3}

"$tool" generate -y "$work/tape.dv" --seconds $((minutes * 60)) >/dev/null 2>&1
python3 - "$work/tape.dv" "$work/pass1.dv" "$work/pass2.dv" <<'PY'
import mmap, random, sys
frame, block = 120000, 80
src = open(sys.argv[1], "rb")
data = mmap.mmap(src.fileno(), 0, access=mmap.ACCESS_READ)
frames = len(data) // frame
video = [seq * 150 + b for seq in range(10) for b in range(6, 150) if (b - 6) % 16]
for name, seed, drop in ((sys.argv[2], 1, set()),
                         (sys.argv[3], 2, set(range(30)) | set(range(1000, 1005)))):
    rng = random.Random(seed)
    with open(name, "wb") as out:
        for f in range(frames):
            if f in drop:
                continue
            b = bytearray(data[f * frame:(f + 1) * frame])
            for i in rng.sample(video, len(video) // 100):
                at = i * block
                b[at + 3] |= 0x70
                b[at + 4:at + block] = bytes(x ^ 0x5a for x in b[at + 4:at + block])
            out.write(b)
PY
rm -f "$work/tape.dv"
cat "$work/pass1.dv" "$work/pass2.dv" >/dev/null  # every run reads from the page cache

# Each run without the last one's output. A merge whose output keeps damaged blocks ends with
# status 3: measured all the same.
fresh() { rm -f "$work/out.dv" "$work/out.dv.tavrel.json" "$work/MD5SUMS" "$work/record.json"; }

reading=$(best --any-status sh -c "cat '$work/pass1.dv' '$work/pass2.dv' > /dev/null")
merging=$(best --any-status "$tool" merge -y "$work/pass1.dv" "$work/pass2.dv" -o /dev/null)
writing=$(best --any-status "$tool" merge -y "$work/pass1.dv" "$work/pass2.dv" -o "$work/out.dv")
recording=$(best --any-status "$tool" merge -y "$work/pass1.dv" "$work/pass2.dv" -o "$work/out.dv" \
    --report "$work/record.json")

size=$(( ($(stat -c %s "$work/pass1.dv") + $(stat -c %s "$work/pass2.dv")) / 1000000 ))
echo "two passes of $minutes min of NTSC DV ($size MB together), best of $runs runs each"
echo "load average (the machine is shared): $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-22s %10s %10s %14s\n" "" "wall s" "cpu s" "peak RSS MB"
row() { printf "%-22s %10s %10s %14.1f\n" "$1" "$(wall_of "$2")" "$(cpu_of "$2")" \
    "$(echo "$(peak_kb_of "$2") / 1024" | bc -l)"; }
row "cat PASS1 PASS2" "$reading"
row "merge -o /dev/null" "$merging"
row "merge -o OUT.dv" "$writing"
row "  --report FILE" "$recording"
awk -v m="$(cpu_of "$merging")" -v w="$(cpu_of "$writing")" -v r="$(cpu_of "$recording")" \
    -v c="$(cpu_of "$reading")" 'BEGIN {
    printf "merge / cat CPU: %.1f (into /dev/null), %.1f (into a file), %.1f (with --report)\n",
        m / c, w / c, r / c
}'

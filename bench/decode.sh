#!/usr/bin/env bash
# Decoding at half size: CPU per frame of `tavrel-dv decode --size half` against
# `ffmpeg -threads 1 -lowres 1 -i IN.dv -f null -` on the same files. Target: at most 1.1x.
#   bench/decode.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/measure.sh
seconds=${2:-60}
use_tavrel_dv "${1:-build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two pictures: the simulated camera's (flat bars, cheap to decode) and a busy one with noise
# (close to the worst a camera sends).
"$tool" generate "$work/pattern.dv" --seconds "$seconds" >/dev/null
ffmpeg -v error -f lavfi -i "testsrc2=size=720x480:rate=30000/1001,noise=alls=25:allf=t" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000" -ac 2 -t "$seconds" \
    -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -f dv "$work/busy.dv"

printf "%-12s %8s %14s %14s %8s\n" file frames "tavrel us/fr" "ffmpeg us/fr" ratio
for f in pattern busy; do
    in=$work/$f.dv
    frames=$(( $(stat -c %s "$in") / 120000 ))
    ours=$(cpu_of "$(best "$tool" decode "$in" --size half --bench)")
    theirs=$(cpu_of "$(best ffmpeg -v error -threads 1 -lowres 1 -i "$in" -f null -)")
    awk -v f="$f" -v n="$frames" -v a="$ours" -v b="$theirs" \
        'BEGIN { printf "%-12s %8d %14.1f %14.1f %8.2f\n", f, n, a / n * 1e6, b / n * 1e6, a / b }'
done
echo
echo "decode alone and RGB conversion (thread CPU, busy picture):"
"$tool" decode "$work/busy.dv" --size half --bench --rgb

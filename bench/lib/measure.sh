# What the benchmarks share, sourced by them: the tool under test, a folder to work in, one run
# of a command measured, and the best of several. RUNS=N: how many runs make the best (default 3).
runs=${RUNS:-3}

# The build's tavrel-dv in $tool, built where it is not yet.
#   use_tavrel_dv BUILD_DIR
use_tavrel_dv() {
    build=$1
    tool=$build/tools/tavrel-dv/tavrel-dv
    [ -x "$tool" ] || cmake --build "$build" --target tavrel-dv -j2 >/dev/null
}

# A folder to work in, $work, removed at the end: next to the build, on the disk a recording
# would use, not in a RAM-backed /tmp.
#   make_work_folder NAME
make_work_folder() {
    work=$(mktemp -d "$PWD/$build/bench-$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
}

# "wall cpu peak_kB" of one run of the command: its wall time and its CPU time (user + system,
# with its children's) in seconds, and its peak resident memory in kB, from wait4: the command's
# own, not that of whatever started it (pyenv's shim runs a dozen processes before a python).
#   measure [--stdin FILE] [--any-status] COMMAND...
# --stdin FILE: the command reads FILE from a pipe, fed by a cat whose time is not counted.
# --any-status: a command that fails is measured all the same; else it ends the benchmark.
measure() {
    python3 - "$@" <<'PY'
import os, subprocess, sys, time
args = sys.argv[1:]
source = None
if args[0] == "--stdin":
    source, args = open(args[1], "rb"), args[2:]
check = True
if args[0] == "--any-status":
    check, args = False, args[1:]
start = time.monotonic()
feed = subprocess.Popen(["cat"], stdin=source, stdout=subprocess.PIPE) if source else None
take = subprocess.Popen(args, stdin=feed.stdout if feed else None, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
if feed:
    feed.stdout.close()
_, status, usage = os.wait4(take.pid, 0)
if feed:
    feed.wait()
wall = time.monotonic() - start
if check and status != 0:
    sys.exit(f"{args} failed: {status}")
print(f"{wall:.3f} {usage.ru_utime + usage.ru_stime:.3f} {usage.ru_maxrss}")
PY
}

# The figures of one line of measure's.
wall_of() { cut -d' ' -f1 <<<"$1"; }
cpu_of() { cut -d' ' -f2 <<<"$1"; }
peak_kb_of() { cut -d' ' -f3 <<<"$1"; }

# The run with the least CPU time of $runs, which keeps the rest of the machine's load out of the
# figure, as measure gives it (its options taken). Where the benchmark defines fresh(), that is
# called before every run and after the last, so that each run starts from the same files.
best() {
    local b="" line
    for _ in $(seq "$runs"); do
        if declare -F fresh >/dev/null; then fresh; fi
        line=$(measure "$@")
        if [ -z "$b" ] || awk -v a="$(cpu_of "$line")" -v b="$(cpu_of "$b")" \
            'BEGIN { exit !(a < b) }'; then b=$line; fi
    done
    if declare -F fresh >/dev/null; then fresh; fi
    echo "$b"
}

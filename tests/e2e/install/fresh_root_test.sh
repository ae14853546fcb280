#!/usr/bin/env bash
# The Debian package on a fresh Debian: installed by apt into a minimal root made by mmdebstrap
# from Debian's archive, so that its dependencies alone must bring every library and font the
# programs use (the build machine's own are out of reach there). Inside the root: both programs'
# help, every library resolved, a headless recording on the simulated camera, the window's fonts
# as fontconfig matches them, and the countdown dialog drawn on a virtual display, whose buttons
# must look as they do on the build machine.
#
# Needs root (chroot, mounts in a namespace of its own) and Debian's archive over the network:
# it is run by scripts/test-fresh-debian.sh, not by .ci/run.
#   fresh_root_test.sh BUILD_DIR [SCREENSHOT_FOLDER]
# The minimal root is kept in ~/.cache/tavrel for a day; TAVREL_DEBIAN_MIRROR names another
# mirror.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --in-root ]; then
    # In a mount namespace of this script's own: the mounts go with it.
    root=$2
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive "$@"; }
    in_root apt-get update -qq
    in_root apt-get install -y -qq --no-install-recommends /tmp/package/tavrel.deb \
        >"$root/tmp/apt.log" 2>&1 || { cat "$root/tmp/apt.log"; exit 1; }
    echo "installed with: $(grep -c '^Setting up' "$root/tmp/apt.log") packages set up"

    in_root tavrel --help >/dev/null
    in_root tavrel-dv --help >/dev/null
    programs=$(in_root dpkg -L tavrel | grep -E '^/usr/(bin|libexec|lib)/.*tavrel' |
        while read -r f; do [ -f "$root$f" ] && [ -x "$root$f" ] && echo "$f"; done)
    [ -n "$programs" ] || { echo "no programs in the package"; exit 1; }
    for program in $programs; do
        missing=$(in_root ldd "$program" | grep 'not found' || true)
        [ -z "$missing" ] || { echo "$program: $missing"; exit 1; }
    done
    echo "every library resolved for:" $programs

    # An unattended recording on the simulated camera: on for two seconds, then the exit
    # countdown.
    mkdir -p "$root/work/record"
    printf '[SYNC_REC]\nWAIT_QUIT=1\n' >"$root/work/record/TAVREL.ini"
    chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/work/record \
        TAVREL_FRONTEND=headless TAVREL_POWER=log TAVREL_CAMERA=sim:schedule=0-2 \
        TAVREL_DRIVE_C=/work/record XDG_RUNTIME_DIR=/work/record \
        DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
        /bin/sh -c 'cd /work/record && timeout 60 tavrel /q </dev/null' \
        >"$root/work/record.txt" 2>&1 || { cat "$root/work/record.txt"; exit 1; }

    # The families the window asks for, each matched by itself. fontconfig's tools are not
    # among the dependencies: brought in now, after everything above was checked without them.
    in_root apt-get install -y -qq --no-install-recommends fontconfig >"$root/tmp/apt.log" 2>&1 ||
        { cat "$root/tmp/apt.log"; exit 1; }
    for family in "DejaVu Sans Condensed" "IPAPGothic"; do
        matched=$(in_root fc-match -f '%{family}' "$family")
        [[ $matched == *"$family"* ]] || { echo "fc-match $family gives $matched"; exit 1; }
    done
    echo "fonts: DejaVu Sans Condensed and IPAPGothic matched"

    # The countdown as the installed package draws it, and as the build machine's own program
    # draws it with the fonts it asks for: its buttons must be the same pixels.
    build=$3
    shots=$4
    buttons() {  # DUMP: a digest of the countdown's buttons on the screen
        local x y cx cy
        local n='\(-*[0-9]*\)'
        local line="^dialog: Wait\.\.\. (194x95 at $n,$n, client at $n,$n).*"
        read -r x y cx cy < <(sed -n "s/$line/\1 \2 \3 \4/p" "$1")
        import -silent -window root -crop "180x30+$((x + cx + 5))+$((y + cy + 35))" \
            -depth 8 ppm:- | md5sum
    }
    # Once the countdown is up, its buttons as soon as two screenshots in a row agree.
    countdown() {  # DUMP
        local before after
        for _ in $(seq 600); do
            grep -q '"即　実行" default' "$1" 2>/dev/null && break
            sleep 0.1
        done
        grep -q '"即　実行" default' "$1" 2>/dev/null || return 1
        before=$(buttons "$1")
        for _ in $(seq 100); do
            after=$(buttons "$1")
            [ "$after" = "$before" ] && { echo "$after"; return 0; }
            before=$after
        done
        return 1
    }
    ended() {  # PID: its exit code once SIGINT has ended it
        kill -INT "$1"
        wait "$1"
    }
    settings=$'[SYNC_REC]\nENABLE=1\nWAIT_REC=600\n'
    mkdir -p "$root/work/window"
    printf %s "$settings" >"$root/work/window/TAVREL.ini"
    chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/work/window DISPLAY="$DISPLAY" \
        TAVREL_FRONTEND=gtk TAVREL_POWER=log TAVREL_CAMERA=sim TAVREL_DRIVE_C=/work/window \
        TAVREL_GTK_DUMP=/work/window/dump.txt XDG_RUNTIME_DIR=/work/window \
        GSETTINGS_BACKEND=memory DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
        /bin/sh -c 'cd /work/window && exec tavrel' >"$root/work/window.txt" 2>&1 &
    program=$!
    installed=$(countdown "$root/work/window/dump.txt") ||
        { echo "no countdown"; cat "$root/work/window.txt"; exit 1; }
    [ -z "$shots" ] || import -silent -window root "$shots/fresh-root-countdown.png"
    ended $program || { echo "the installed program did not end with 0"; exit 1; }

    here=$(mktemp -d)
    printf %s "$settings" >"$here/TAVREL.ini"
    (cd "$here" && exec env -i PATH="$PATH" HOME="$here" DISPLAY="$DISPLAY" \
        TAVREL_FRONTEND=gtk TAVREL_POWER=log TAVREL_CAMERA=sim TAVREL_DRIVE_C="$here" \
        TAVREL_GTK_DUMP="$here/dump.txt" XDG_RUNTIME_DIR="$here" GSETTINGS_BACKEND=memory \
        DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent "$build/src/tavrel" >"$here/out.txt" 2>&1) &
    program=$!
    built=$(countdown "$here/dump.txt") ||
        { echo "no countdown here"; cat "$here/out.txt"; exit 1; }
    [ -z "$shots" ] || import -silent -window root "$shots/build-machine-countdown.png"
    ended $program || { echo "the built program did not end with 0"; exit 1; }
    rm -rf "$here"
    [ "$installed" = "$built" ] ||
        { echo "the countdown's buttons differ from the build machine's: a font missing?"; exit 1; }
    echo "the countdown is drawn as on the build machine"
    exit 0
fi

build=$(cd "$1" && pwd)
shots=${2:-}
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=${TAVREL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavrel
tarball=$cache/$suite-minimal.tar
scratch=$(mktemp -d)
root=$scratch/root
xvfb=
cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; } || true
    rm -rf "$scratch"
}
trap cleanup EXIT

. "$here/package.sh"
make_package "$build" "$scratch"
echo "lintian: no errors"

# The release the package was built on, as Debian's archive has it now, with its updates.
if [ -z "$(find "$tarball" -mmin -1440 2>/dev/null)" ]; then
    mkdir -p "$cache"
    security=${mirror%/debian}/debian-security
    # mmdebstrap writes a tarball for a name that ends in .tar.
    mmdebstrap --quiet --variant=apt "$suite" "$cache/$suite-minimal.new.tar" \
        "deb $mirror $suite main" "deb $mirror $suite-updates main" \
        "deb $security $suite-security main" >"$scratch/mmdebstrap.log" 2>&1 ||
        { cat "$scratch/mmdebstrap.log"; exit 1; }
    mv "$cache/$suite-minimal.new.tar" "$tarball"
fi
mkdir "$root"
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/package" "$root/tmp/.X11-unix"
cp "$deb" "$root/tmp/package/tavrel.deb"

# The virtual display, on this machine: the root has no X server, and the program needs none.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$scratch/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 600); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start"; exit 1; }
DISPLAY=:$(head -1 "$scratch/display")
export DISPLAY

unshare --mount --propagation private "$0" --in-root "$root" "$build" "$shots"
recordings=("$root"/work/record/DV_*.avi)
[ -f "${recordings[0]}" ] || { echo "no recording"; cat "$root/work/record.txt"; exit 1; }
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "${recordings[0]}")
[ "$frames" -ge 30 ] || { echo "only $frames frames recorded"; exit 1; }
echo "recorded $frames frames headless"
echo "the package installs on a fresh Debian, records, and draws its window in its fonts"

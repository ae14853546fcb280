# The installed files used as a person would: sourced by the install and package tests.
#   smoke_test ROOT    (ROOT/usr holds the installed tree; scratch files go under ROOT/work)
smoke_test() {
    local usr=$1/usr work=$1/work
    mkdir -p "$work"
    desktop-file-validate "$usr/share/applications/tavrel.desktop"
    appstreamcli validate --no-net --pedantic \
        "$usr/share/metainfo/org.tavrel.Tavrel.metainfo.xml" >/dev/null
    local page size
    for page in tavrel tavrel-dv; do
        warnings=$(zcat "$usr/share/man/man1/$page.1.gz" | groff -man -z -ww 2>&1)
        [ -z "$warnings" ] || { echo "$page.1: $warnings"; return 1; }
    done
    for size in 16 32 48 64 128 256; do
        [ "$(identify -format %wx%h "$usr/share/icons/hicolor/${size}x$size/apps/tavrel.png")" = \
            "${size}x$size" ] || { echo "the ${size}px icon"; return 1; }
    done

    # tavrel-dv finds its FFmpeg half in the package's own folder.
    "$usr/bin/tavrel-dv" generate "$work/clip.dv" --seconds 1 >/dev/null
    info=$("$usr/bin/tavrel-dv" info "$work/clip.dv")
    [[ $info == *"frames:    30"* ]] || { echo "$info"; return 1; }
    "$usr/bin/tavrel-dv" to-avi "$work/clip.dv" "$work/clip.avi" >/dev/null

    # An unattended recording on the simulated camera: on for two seconds, then the exit
    # countdown.
    printf '[SYNC_REC]\nWAIT_QUIT=1\n' >"$work/TAVREL.ini"
    (cd "$work" && TAVREL_FRONTEND=headless TAVREL_POWER=log TAVREL_CAMERA=sim:schedule=0-2 \
        TAVREL_DRIVE_C="$work" XDG_RUNTIME_DIR="$work" \
        DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
        timeout 60 "$usr/bin/tavrel" /q </dev/null >"$work/out.txt" 2>&1) ||
        { cat "$work/out.txt"; return 1; }
    local recordings=("$work"/DV_*.avi)
    [ -f "${recordings[0]}" ] || { echo "no recording"; cat "$work/out.txt"; return 1; }
    frames=$(ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=nb_read_frames -of csv=p=0 "${recordings[0]}")
    [ "$frames" -ge 30 ] || { echo "only $frames frames recorded"; return 1; }
    rm -rf "$work"
}

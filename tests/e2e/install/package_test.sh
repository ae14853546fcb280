#!/usr/bin/env bash
# The Debian package: made by cpack, installed by dpkg into a fresh root of its own (the
# machine's own packages untouched), used from there, and removed without a trace.
#   package_test.sh BUILD_DIR "LIBRARIES DEPENDED ON" "LIBRARIES LEFT OUT"
set -euo pipefail
. "$(dirname "$0")/smoke.sh"
. "$(dirname "$0")/package.sh"
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_package "$build" "$scratch"
# lintian's warnings are printed for the log.
cat "$scratch/lintian.log"
depends=$(dpkg-deb -f "$deb" Depends)
for library in $2; do
    [[ $depends == *"$library"* ]] || { echo "Depends lacks $library: $depends"; exit 1; }
done
for library in ${3:-}; do
    [[ $depends != *"$library"* ]] || { echo "Depends names $library, left out: $depends"; exit 1; }
done

root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
: >"$admin/status"
dpkg=(dpkg --admindir="$admin" --instdir="$root" --force-script-chrootless --force-not-root)
# The fresh root has none of the libraries; the machine that runs the test has them.
"${dpkg[@]}" --force-depends -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log"; exit 1; }
smoke_test "$root"
"${dpkg[@]}" -r tavrel >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
left=$(find "$root" -path "$admin" -prune -o -type f -print)
[ -z "$left" ] || { echo "left after removal: $left"; exit 1; }
echo "the package installs, works and goes without a trace"

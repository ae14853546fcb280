# The Debian package made and checked by Debian's own tool: sourced by the package tests.
#   make_package BUILD_DIR SCRATCH
# cpack makes it under SCRATCH/package, and deb is set to its path; lintian finds no error in it
# (its log, warnings and all, stays in SCRATCH/lintian.log). Either one's log is printed where it
# fails.
make_package() {
    (cd "$1" && cpack -G DEB -B "$2/package" >"$2/cpack.log" 2>&1) ||
        { cat "$2/cpack.log"; return 1; }
    deb=$(ls "$2"/package/tavrel_*.deb)
    lintian --fail-on error --tag-display-limit 0 "$deb" >"$2/lintian.log" 2>&1 ||
        { cat "$2/lintian.log"; return 1; }
}

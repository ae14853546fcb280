#!/usr/bin/env bash
# The layers as the build means them: the program sees only the platform's headers, its own and
# the standard library's; the parts never see the platform. Prints every crossing and fails on any.
#   check_layers.sh SOURCE_DIR
set -euo pipefail
src=$1/src
platform_dirs=("$src/platform/win" "$src/platform/com" "$src/platform/dshow")
is_platform_header() {
    local dir
    for dir in "${platform_dirs[@]}"; do [ -f "$dir/$1" ] && return 0; done
    return 1
}
# What the platform offers the program: the system headers it stands in for. The rest of its
# headers (desktop.h, session.h, ansi_text.h...) are its own inside.
public_headers=" windows.h windef.h winbase.h winuser.h winerror.h winpower.h commctrl.h "
public_headers+=" commdlg.h dbt.h objbase.h objidl.h oleauto.h olectl.h unknwn.h dshow.h "
is_public_platform_header() {
    [[ $public_headers == *" $1 "* ]] && is_platform_header "$1"
}
c_headers=" assert.h ctype.h errno.h float.h limits.h locale.h math.h setjmp.h signal.h "
c_headers+=" stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h wchar.h "
is_standard_header() {
    [[ $1 =~ ^[a-z_]+$ ]] || [[ $c_headers == *" $1 "* ]]
}

crossings=0
cross() {
    echo "$1: $2"
    crossings=$((crossings + 1))
}

# Every include of the C++ files under the folders given, as lines of file, tab and header, read
# in one pass rather than a process per file.
includes() {
    find "$@" \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r sed -n \
        's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^>"]*[>"]\).*/\1/; t found; d
         : found; F; p' | paste - -
}

# The program: its own headers by their folder, the platform's public ones, the standard
# library's.
while IFS=$'\t' read -r file header; do
    case $header in
        \"app/* | \"capture/* | \"control/* | \"settings/* | \"res/*) continue ;;
    esac
    name=${header:1:-1}
    if [[ $header == \"* ]]; then
        is_public_platform_header "$name" || cross "$file" "includes $header, outside its layer"
    elif is_platform_header "$name" && ! is_public_platform_header "$name"; then
        cross "$file" "includes $header, inside the platform"
    elif ! is_platform_header "$name" && ! is_standard_header "$name"; then
        cross "$file" "includes $header, neither the platform's nor the standard library's"
    fi
done < <(includes "$src/app" "$src/capture" "$src/control" "$src/settings" "$src/res")

# The parts: nothing of the platform or the program above them, however the path is spelt.
while IFS=$'\t' read -r file header; do
    name=${header:1:-1}
    while [[ $name == ../* || $name == ./* ]]; do name=${name#*/}; done
    if [[ $name =~ ^(platform|app|capture|control|settings|res|startup)/ ]] ||
        { [[ $header == \<* ]] && is_platform_header "$name"; }; then
        cross "$file" "includes $header, a header of a layer above it"
    fi
done < <(includes "$src/media" "$src/devices" "$src/frontends" "$src/system")

if ((crossings)); then
    echo "$crossings includes cross a layer"
    exit 1
fi
echo "every include stays within its layer"

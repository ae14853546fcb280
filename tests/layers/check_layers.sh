#!/usr/bin/env bash
# The layers as the build means them, for what the include roots cannot stop: a path spelt with
# "../" reaches any folder whatever the roots. Each folder of src/ is one layer:
#   parts     src/parts     nothing above it: neither the platform, the program nor main
#   platform  src/platform  the parts and itself; its public headers are src/platform/include
#   program   src/program   its own headers, the platform's public ones, the standard library's
#   main      src/main      everything, and nothing includes it
# Prints every crossing, every folder of src/ that is in no layer and every ring of folders that
# include each other, and fails on any.
#   check_layers.sh SOURCE_DIR
set -euo pipefail
src=$1/src
layers=" parts platform program main "

crossings=0
cross() {
    echo "$1: $2"
    crossings=$((crossings + 1))
}

for dir in "$src"/*/; do
    dir=${dir%/}
    [[ $layers == *" ${dir##*/} "* ]] || cross "$dir" "a folder in no layer"
done

# The top folders of a layer's include root ("media", "win", "app"), as the patterns an include
# of one of its headers starts with.
folders_of() {
    local dir names=()
    for dir in "$src/$1"/*/; do
        dir=${dir%/}
        names+=("${dir##*/}")
    done
    local IFS='|'
    echo "${names[*]}"
}
parts_folders=$(folders_of parts)
platform_folders=$(folders_of platform)
program_folders=$(folders_of program)
main_folders=$(folders_of main)

is_public_platform_header() { [ -f "$src/platform/include/$1" ]; }
c_headers=" assert.h ctype.h errno.h float.h limits.h locale.h math.h setjmp.h signal.h "
c_headers+=" stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h wchar.h "
is_standard_header() {
    [[ $1 =~ ^[a-z_]+$ ]] || [[ $c_headers == *" $1 "* ]]
}

# Every include of the C++ files under the folders given, as lines of file, tab and header, read
# in one pass rather than a process per file.
includes() {
    find "$@" \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r sed -n \
        's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^>"]*[>"]\).*/\1/; t found; d
         : found; F; p' | paste - -
}

# Sets `names` to the header's paths from src/ when it is spelt with "../" or "./": from the
# file's folder and from its layer's include root, as the compiler tries both; else to its name
# as written. No subshell for the common case: a process per include took seconds.
resolve() {
    local file=$1 name=$2 layer
    names=("$name")
    if [[ $name == ../* || $name == ./* ]]; then
        layer=${file#"$src"/}
        layer=${layer%%/*}
        mapfile -t names < <(realpath -m --relative-to="$src" "$(dirname "$file")/$name" \
            "$src/$layer/$name")
    fi
}

# Whether a header belongs to the layer named, by its path from src/ or from the layer's root.
of_layer() {
    local layer=$1 name=$2 folders
    [[ $name == "$layer"/* ]] && return 0
    case $layer in
        parts) folders=$parts_folders ;;
        platform) folders=$platform_folders ;;
        program) folders=$program_folders ;;
        main) folders=$main_folders ;;
    esac
    [[ $name =~ ^($folders)/ ]] || { [[ $layer == platform ]] && is_public_platform_header "$name"; }
}

# A layer includes nothing of the layers above it given, however the path is spelt.
#   nothing_above LAYER ABOVE...
nothing_above() {
    local layer=$1 above name file header names
    shift
    while IFS=$'\t' read -r file header; do
        resolve "$file" "${header:1:-1}"
        for name in "${names[@]}"; do
            for above in "$@"; do
                if of_layer "$above" "$name"; then
                    cross "$file" "includes $header, a header of the $above above it"
                    continue 3
                fi
            done
        done
    done < <(includes "$src/$layer")
}
nothing_above parts platform program main
nothing_above platform program main

# The program: its own headers by their folder, the platform's public ones, the standard
# library's.
while IFS=$'\t' read -r file header; do
    resolve "$file" "${header:1:-1}"
    for name in "${names[@]}"; do
        if [[ $name == program/* ]] || [[ $header == \"* && $name =~ ^($program_folders)/ ]]; then
            continue
        elif is_public_platform_header "$name" || [[ $name == platform/include/* ]]; then
            continue
        elif of_layer platform "$name"; then
            cross "$file" "includes $header, inside the platform"
        elif [[ $header == \"* ]] || ! is_standard_header "$name"; then
            cross "$file" "includes $header, neither the platform's nor the standard library's"
        else
            continue
        fi
        continue 2
    done
done < <(includes "$src/program")

# Within a layer, its folders (app, control...; media, devices...) form a line, not a ring: none
# includes one that includes it back, however far round. Each include of a header by its folder
# from the layer's root is an edge from the including file's folder to the header's; tsort names
# a loop among them.
for layer in parts platform program main; do
    loops=$(
        while IFS=$'\t' read -r file header; do
            [[ $header == \"*/* ]] || continue
            name=${header:1:-1}
            from=${file#"$src/$layer/"}
            echo "${from%%/*} ${name%%/*}"
        done < <(includes "$src/$layer") | { tsort 2>&1 >/dev/null || true; } |
            sed -n '/loop/!s/^tsort: //p' | sort -u
    )
    if [ -n "$loops" ]; then
        cross "$src/$layer" "folders that include each other round: $(echo "$loops" | tr '\n' ' ')"
    fi
done

if ((crossings)); then
    echo "$crossings crossings of a layer"
    exit 1
fi
echo "every include stays within its layer"

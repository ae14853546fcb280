#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. With --sanitize, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of its own. With
# --sanitize=thread, the unit and program tests (those on the virtual clock) under
# ThreadSanitizer, building only them. With --minimal, a build with every part that may be left
# out left out (the window, FireWire, PulseAudio), and its unit and program tests and the program's
# own end-to-end tests, which then see the parts refused. With --build-only after any of these,
# it builds and runs nothing: .ci/run builds one pass while another pass's tests run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# A sanitizer's report and a failing test's backtrace need file and line, not a debugger's whole
# view of every variable: line tables alone cost a fifth less to compile.
line_tables=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
             "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
             "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
build=build
flags=(-DTAVREL_WERROR=ON "${line_tables[@]}")
targets=(--target all)
selection=()
more=()
build_only=false
[ "${2:-}" = --build-only ] && build_only=true
[ "${1:-}" = --build-only ] && build_only=true && shift
case "${1:-}" in
    --sanitize)
        build=build-asan
        # Optimized a little, as AddressSanitizer's authors advise: the tests run in a fifth
        # less time, and it compiles in the same.
        flags+=(-DTAVREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
                "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
        # The package and the installed tree are checked in the plain pass, made from what is
        # shipped: made from sanitized programs, they cost lintian a minute and show nothing new.
        selection=(-E '^Install\.')
        ;;
    --sanitize=thread)
        build=build-tsan
        flags+=(-DTAVREL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug)
        targets=(--target unit_and_program_tests)
        # The logind tests talk to a mock on a private bus through GLib, which is not built for
        # ThreadSanitizer; they run in the other two passes.
        selection=(-L 'unit|program' -E 'WithLogind|WithoutLogind|ExecutionState')
        export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1} suppressions=$PWD/tests/tsan.supp"
        ;;
    --minimal)
        build=build-minimal
        # Unoptimized: it compiles in less time, and the other passes run the optimized code.
        flags+=(-DTAVREL_WITH_GTK=OFF -DTAVREL_WITH_FIREWIRE=OFF -DTAVREL_WITH_PULSE=OFF
                -DCMAKE_BUILD_TYPE=Debug)
        targets=(--target unit_and_program_tests tavrel_e2e_tests)
        selection=(-L 'unit|program')
        more=(-R '^(Shell|KeepAwake|Scripting)\.')
        ;;
esac
# Ninja schedules the whole tree at once where make walks it folder by folder; a folder that make
# configured keeps its generator.
[ -f "$build/CMakeCache.txt" ] || flags+=(-G Ninja)
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
if $build_only; then exit 0; fi
export TAVREL_POWER=log
# A test that hangs fails after ten minutes instead of holding up the whole run. Two tests a core:
# the end-to-end tests spend most of their time waiting in real time (countdowns, cameras paced
# at their frame rate), which leaves a core idle at one test a core.
cd "$build"
ctest --output-on-failure --timeout 600 -j"$((2 * $(nproc)))" "${selection[@]}"
if ((${#more[@]})); then
    ctest --output-on-failure --timeout 600 -j"$((2 * $(nproc)))" "${more[@]}"
fi

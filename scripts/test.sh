#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. With --sanitize, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=build
flags=(-DTAVREL_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
    build=build-asan
    flags+=(-DTAVREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
export TAVREL_POWER=log
cd "$build" && ctest --output-on-failure -j"$(nproc)"

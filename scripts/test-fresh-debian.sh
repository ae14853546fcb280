#!/usr/bin/env bash
# Builds the Debian package and tries it on a fresh Debian root made from Debian's archive
# (tests/e2e/install/fresh_root_test.sh): its dependencies alone must bring every library and
# font the programs need. Needs root and the archive over the network, so .ci/run leaves it
# out. With a folder, the screenshots of the countdown are kept there.
#   scripts/test-fresh-debian.sh [SCREENSHOT_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
command -v mmdebstrap >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap; }
cmake -S . -B build -DTAVREL_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)" --target tavrel tavrel-dv tavrel-dv-av tavrel_compressed_docs
exec tests/e2e/install/fresh_root_test.sh build "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs Tavrel. Arguments go to the program as its
# command line (any non-empty one starts an unattended run).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DTAVREL_WERROR=ON >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target tavrel >&2
exec "$root/build/src/tavrel" "$@"

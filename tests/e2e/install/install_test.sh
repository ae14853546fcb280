#!/usr/bin/env bash
# The installed program as a packager ships it: `cmake --install` into an empty root, the desktop
# files valid, and the tool and a short unattended recording working from the installed files.
#   install_test.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/smoke.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$1" --prefix /usr >/dev/null
smoke_test "$root"
echo "installed with cmake --install: every file in place and working"

#!/usr/bin/env bash
# Sets everything up, builds the PC build and starts the viewer in the board simulator.
# Arguments go to camsim (see camsim --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host --target camsim
exec build/host/camsim "$@"

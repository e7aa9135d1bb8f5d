#!/usr/bin/env bash
# Sets everything up and starts the viewer: the firmware in the board simulator, camsim, in a
# window. Arguments go to camsim (see camsim --help); without a display, pass --headless with
# --run-ms N or --script FILE.
#
# The board image is built too, so that its size report shows whether it still fits the part.
# The window runs the PC build: the Arm processor (--elf build/arm/camera.elf, given here like
# any other option) keeps about real time only while the viewer is idle on a machine like ours
# (scripts/bench.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== board image"
cmake --preset arm >/dev/null
cmake --build --preset arm

echo "== board simulator"
cmake --preset host >/dev/null
cmake --build --preset host --target camsim
exec build/host/camsim "$@"

#!/usr/bin/env bash
# Sets everything up and starts the viewer: the firmware in the board simulator, camsim, in a
# window. Arguments go to camsim (see camsim --help).
#
# The board image is built too, so that its size report shows whether it still fits the part.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== board image"
cmake --preset arm >/dev/null
cmake --build --preset arm

if [ ! -f tools/camsim/CMakeLists.txt ]; then
  echo "run: the board simulator (tools/camsim) is not part of this tree yet;" \
       "the board image is build/arm/camera.elf (flash it as README.md says)."
  exit 0
fi

echo "== board simulator"
cmake --preset host >/dev/null
cmake --build --preset host --target camsim
exec build/host/camsim "$@"

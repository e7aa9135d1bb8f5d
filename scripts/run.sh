#!/usr/bin/env bash
# Sets everything up and starts the viewer: the firmware in the board simulator, camsim, in a
# window. Arguments go to camsim (see camsim --help); without a display, pass --headless with
# --run-ms N or --script FILE.
#
# camsim runs from the directory you run this from: relative --camera, --sd, --script,
# --screenshot and --stats paths, and the window's S-key screenshots, are taken from there. The
# builds happen in the repository, whatever the directory.
#
# The board image is built too, and its flash and RAM report shown on every run (from the
# report the build leaves beside the image), so that it shows whether the image still fits the
# part. The window runs the PC build unless --elf names a board image (--elf build/arm/camera.elf,
# given here like any other option and, like them, taken from your directory); the Arm processor
# keeps ahead of real time on a machine like ours (scripts/bench.sh, docs/figures.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

(
  cd "$root"
  scripts/setup.sh

  echo "== board image"
  cmake --preset arm >/dev/null
  cmake --build --preset arm
  if [ -f build/arm/size-report.txt ]; then
    echo "== $(cat build/arm/size-report.txt)"
  fi

  echo "== board simulator"
  cmake --preset host >/dev/null
  cmake --build --preset host --target camsim
)
exec "$root/build/host/camsim" "$@"

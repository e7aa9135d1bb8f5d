#!/usr/bin/env bash
# Makes the README's picture, docs/images/camsim-session.gif: camsim's own recording (--record's
# GIF kind) of a short scripted session on the test scene: the picture dragged in the 1:1 view,
# frozen, saved to a fresh card, and the message that says so until it goes.
#   scripts/readme-picture.sh           build camsim (PC build) and rewrite the picture
#   scripts/readme-picture.sh --check   make it in a scratch folder and fail unless it is byte for
#                                       byte the committed one
#   --camsim PATH                       use this camsim instead of building it
# The simulation and the encoder are deterministic, so the same sources give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
camsim=""
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1; shift ;;
    --camsim) camsim="$2"; shift 2 ;;
    *) echo "usage: scripts/readme-picture.sh [--check] [--camsim PATH]" >&2; exit 2 ;;
  esac
done
if [ -z "$camsim" ]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target camsim >/dev/null
  camsim=build/host/camsim
fi

picture=docs/images/camsim-session.gif
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
out=$picture
[ $check -eq 1 ] && out="$scratch/camsim-session.gif"

# A fresh card to save on: the same bytes every time (a fixed volume id).
mkfs.fat -C -F 32 -s 1 -i 12345678 "$scratch/card.img" 33792 >/dev/null

{
  echo "at 1500 record start $out"
  # A drag in the 1:1 view: the picture follows the finger.
  echo "at 1900 press 150 200"
  ms=1900; x=150; y=200
  for _ in $(seq 1 15); do
    ms=$((ms + 40)); x=$((x - 6)); y=$((y - 5))
    echo "at $ms move $x $y"
  done
  echo "at $((ms + 40)) release"
  # Freeze, then Save (the Controls button while frozen), and the message it shows.
  echo "at 3000 press 260 115"
  echo "at 3100 release"
  echo "at 3600 press 260 155"
  echo "at 3700 release"
  echo "at 7000 record stop"
} > "$scratch/session.txt"

"$camsim" --headless --sd "$scratch/card.img" --script "$scratch/session.txt" --record-fps 10 >/dev/null

if [ $check -eq 1 ]; then
  if cmp -s "$out" "$picture"; then
    echo "readme-picture: $picture matches what its script gives"
  else
    echo "readme-picture: $picture differs from what its script gives (run scripts/readme-picture.sh)" >&2
    exit 1
  fi
fi

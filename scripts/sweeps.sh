#!/usr/bin/env bash
# Runs the card sweeps (tests/scenarios/card_sweeps): faults landed on every chosen step of a save (the
# card pulled, the power cut, a block refused), each point judged by fsck.fat and mtools.
#   scripts/sweeps.sh [--arm] [--shard K/N] [GTEST_FILTER]
# --arm runs them on the Arm processor (the board image) instead of the PC build. --shard K/N
# runs the K-th of N parts of the sweeps' cases (K from 1), so that N machines together run each
# case once; the parts are GoogleTest's own shards, fixed by the list of cases alone. GNU parallel
# deals them out as it does the soak's (scripts/soak.sh):
#   parallel --sshlogin 2/alpha,2/beta --workdir . --tag scripts/sweeps.sh --shard {}/4 ::: 1 2 3 4
# A filter (GoogleTest's, "Sweep/PowerCutDuringASave.*") narrows the cases first. Exits non-zero
# when any case failed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/sweeps.sh [--arm] [--shard K/N] [GTEST_FILTER]" >&2; exit 2; }
arm=
shard=1
shards=1
filter='*'
while [ $# -gt 0 ]; do
  case "$1" in
    --arm) arm=1 ;;
    --shard)
      [ $# -ge 2 ] && [[ $2 =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ ]] || usage
      shard=${BASH_REMATCH[1]}
      shards=${BASH_REMATCH[2]}
      [ "$shard" -le "$shards" ] || usage
      shift ;;
    -*) usage ;;
    *) filter=$1 ;;
  esac
  shift
done

echo "sweeps: building the sweeps"
cmake --preset host >/dev/null
cmake --build --preset host --target card_sweeps_test >/dev/null
environment=(env -u CAMERA_ARM_DIR)
if [ -n "$arm" ]; then
  echo "sweeps: building the board image"
  cmake --preset arm >/dev/null
  cmake --build --preset arm >/dev/null
  environment=(env CAMERA_ARM_DIR="$PWD/build/arm")
fi
echo "sweeps: shard $shard of $shards of the cases matching $filter"
"${environment[@]}" GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX=$((shard - 1)) \
  build/host/tests/scenarios/card_sweeps/card_sweeps_test --gtest_filter="$filter" --gtest_brief=1
echo "sweeps: shard $shard of $shards passed (${SECONDS} s)"

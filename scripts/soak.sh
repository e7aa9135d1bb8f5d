#!/usr/bin/env bash
# Runs the soak (tests/scenarios/soak/soak.cpp) for HOURS of simulated time from SEED: random touches,
# drags, sliders, saves, card pulls and power cuts, in sessions of 200 simulated seconds, each
# judged at its end.
#   scripts/soak.sh HOURS SEED [--arm]
# HOURS may have a fraction (0.5); SEED is a whole number. --arm runs the board image on the Arm
# processor (about real time: an hour takes over an hour) instead of the PC build.
# SOAK_JOBS=N (default 4) runs the sessions in N processes side by side; the outcome is the same
# whatever N, since a session depends on the seed and its number alone. Each process's report
# goes to build/soak/SEED/job-N.log and the sessions' scripts to build/soak/SEED/scripts/ (for
# camsim --script, to replay one). Prints each process's summary; exits non-zero when any
# session failed (its lines in the log say what).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: [SOAK_JOBS=N] scripts/soak.sh HOURS SEED [--arm]" >&2; exit 2; }
[ $# -ge 2 ] || usage
hours=$1
seed=$2
arm=${3:-}
jobs=${SOAK_JOBS:-4}
[[ $hours =~ ^[0-9]+(\.[0-9]+)?$ && $seed =~ ^[0-9]+$ && $jobs =~ ^[1-9][0-9]*$ ]] || usage
[ -z "$arm" ] || [ "$arm" = --arm ] || usage

cmake --preset host >/dev/null
cmake --build --preset host --target soak >/dev/null
environment=(env -u CAMERA_ARM_DIR)
if [ -n "$arm" ]; then
  cmake --preset arm >/dev/null
  cmake --build --preset arm >/dev/null
  environment=(env CAMERA_ARM_DIR="$PWD/build/arm")
fi

work=build/soak/$seed
mkdir -p "$work/scripts"
rm -f "$work"/job-*.log
# The sessions, 200 s each, dealt out in contiguous runs.
sessions=$(awk -v h="$hours" 'BEGIN { n = h * 3600 / 200; s = int(n); if (s < n) s++; print s }')
per_job=$(( (sessions + jobs - 1) / jobs ))
pids=()
for j in $(seq 0 $((jobs - 1))); do
  first=$((j * per_job))
  [ "$first" -lt "$sessions" ] || break
  "${environment[@]}" build/host/tests/scenarios/soak/soak --hours "$hours" --seed "$seed" --first-session "$first" \
    --sessions "$per_job" --scripts "$work/scripts" >"$work/job-$j.log" 2>&1 &
  pids+=("$!")
done

failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
for log in "$work"/job-*.log; do
  tail -n 1 "$log"
  grep -A20 'FAILED$' "$log" | head -40 || true
done
if [ "$failed" -ne 0 ]; then
  echo "soak: FAILED; the logs are in $work/" >&2
  exit 1
fi
echo "soak: $hours simulated hours passed, seed $seed"

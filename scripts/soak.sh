#!/usr/bin/env bash
# Runs the soak (tests/scenarios/soak/soak.cpp) for HOURS of simulated time from SEED: random touches,
# drags, sliders, saves, card pulls and power cuts, in sessions of 200 simulated seconds, each
# judged at its end.
#   scripts/soak.sh HOURS SEED [--arm] [--shard K/N]
# HOURS may have a fraction (0.5); SEED is a whole number. --arm runs the board image on the Arm
# processor instead of the PC build, many times slower (docs/testing.md has the figures).
# --shard K/N runs the K-th of N contiguous parts of the sessions (K from 1): N machines, each
# given its own K, together run every session once, and judge it as one machine would, since a
# session depends on the seed and its number alone. GNU parallel does the dealing: from a
# checkout on each machine (the same commit, built once there), for 24 hours over three
# machines reachable by ssh, two shards each:
#   parallel --sshlogin 4/alpha,4/beta,4/gamma --workdir . --tag --halt never \
#     SOAK_JOBS=4 scripts/soak.sh 24 12 --shard {}/6 ::: 1 2 3 4 5 6
# (4/NAME: four shards at a time there; --workdir . runs each in the same path as here; ':'
# names this machine). Each shard's logs stay on the machine that ran it, under
# build/soak/SEED/shard-K-of-N/; parallel prints each shard's summary, tagged with its K, and
# exits with the number of shards that failed.
# SOAK_JOBS=N (default 4) runs the sessions in N processes side by side; the outcome is the same
# whatever N. Each process's report goes to build/soak/SEED/job-N.log (with --shard K/N,
# build/soak/SEED/shard-K-of-N/) and the sessions' scripts to scripts/ there (for camsim
# --script, to replay one). Prints each process's summary; exits non-zero when any session
# failed (its lines in the log say what).
# Beside those: SOAK_SESSION_SECONDS (default 200) sets a session's length, SOAK_DIR the folder
# the reports go to instead of build/soak, and SOAK_BINARY a soak program already built, which is
# then run as it is (a test runs this script so, inside a build it must not rebuild).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: [SOAK_JOBS=N] scripts/soak.sh HOURS SEED [--arm] [--shard K/N]" >&2; exit 2; }
[ $# -ge 2 ] || usage
hours=$1
seed=$2
shift 2
arm=
shard=1
shards=1
while [ $# -gt 0 ]; do
  case "$1" in
    --arm) arm=1 ;;
    --shard)
      [ $# -ge 2 ] && [[ $2 =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ ]] || usage
      shard=${BASH_REMATCH[1]}
      shards=${BASH_REMATCH[2]}
      [ "$shard" -le "$shards" ] || usage
      shift ;;
    *) usage ;;
  esac
  shift
done
jobs=${SOAK_JOBS:-4}
session_seconds=${SOAK_SESSION_SECONDS:-200}
[[ $hours =~ ^[0-9]+(\.[0-9]+)?$ && $seed =~ ^[0-9]+$ && $jobs =~ ^[1-9][0-9]*$ && $session_seconds =~ ^[1-9][0-9]*$ ]] ||
  usage

soak=${SOAK_BINARY:-}
if [ -z "$soak" ]; then
  echo "soak: building the soak program"
  cmake --preset host >/dev/null
  cmake --build --preset host --target soak >/dev/null
  soak=build/host/tests/scenarios/soak/soak
fi
environment=(env -u CAMERA_ARM_DIR)
if [ -n "$arm" ]; then
  if [ -z "${SOAK_BINARY:-}" ]; then
    echo "soak: building the board image"
    cmake --preset arm >/dev/null
    cmake --build --preset arm >/dev/null
  fi
  environment=(env CAMERA_ARM_DIR="$PWD/build/arm")
fi

work=${SOAK_DIR:-build/soak}/$seed
[ "$shards" -eq 1 ] || work=$work/shard-$shard-of-$shards
mkdir -p "$work/scripts"
rm -f "$work"/job-*.log
# The sessions, of session_seconds each: this shard's contiguous part of them, dealt out to
# the processes in contiguous runs.
sessions=$(awk -v h="$hours" -v l="$session_seconds" 'BEGIN { n = h * 3600 / l; s = int(n); if (s < n) s++; print s }')
from=$(( (shard - 1) * sessions / shards ))
to=$(( shard * sessions / shards ))
count=$((to - from))
echo "soak: seed $seed, sessions $from to $((to - 1)) of $sessions (shard $shard of $shards), in $jobs process(es)"
per_job=$(( (count + jobs - 1) / jobs ))
pids=()
for j in $(seq 0 $((jobs - 1))); do
  first=$((j * per_job))
  [ "$first" -lt "$count" ] || break
  n=$(( per_job < count - first ? per_job : count - first ))
  "${environment[@]}" "$soak" --hours "$hours" --seed "$seed" --session-seconds "$session_seconds" \
    --first-session $((from + first)) --sessions "$n" --scripts "$work/scripts" >"$work/job-$j.log" 2>&1 &
  pids+=("$!")
done

failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
for log in "$work"/job-*.log; do
  [ -e "$log" ] || continue
  tail -n 1 "$log"
  grep -A20 'FAILED$' "$log" | head -40 || true
done
if [ "$failed" -ne 0 ]; then
  echo "soak: FAILED; the logs are in $work/" >&2
  exit 1
fi
echo "soak: shard $shard of $shards of $hours simulated hours passed, seed $seed (${SECONDS} s)"

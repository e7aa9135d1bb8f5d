#!/usr/bin/env bash
# One sharded soak through GNU parallel on this machine alone (--sshlogin ':', the way several
# machines are given it), and a check that the shards together judged every session of the soak
# exactly once: none left out at a shard's edge, none run by two.
#   shards_test.sh SOAK_BINARY SHARDS
set -euo pipefail
soak=$1
shards=$2
here=$(cd "$(dirname "$0")" && pwd)
root=${CAMERA_SOURCE_DIR:-$(cd "$here/../../.." && pwd)}
work=$(mktemp -d "${TMPDIR:-/tmp}/soak-shards-XXXXXX")
trap 'rm -rf "$work"' EXIT

# 7 sessions of 20 s (the last one shortened): shards of 2, 2 and 3 with SHARDS=3.
hours=0.0375
seed=7
length=20
sessions=7

parallel --will-cite --sshlogin : --jobs "$shards" --tag --halt never \
  SOAK_BINARY="$soak" SOAK_DIR="$work" SOAK_JOBS=2 SOAK_SESSION_SECONDS=$length \
  "$root/scripts/soak.sh" $hours $seed --shard {}/"$shards" ::: $(seq 1 "$shards")

judged=$(cat "$work/$seed"/shard-*-of-"$shards"/job-*.log | sed -n 's/^session \([0-9][0-9]*\) (.*/\1/p' | sort -n)
expected=$(seq 0 $((sessions - 1)))
if [ "$judged" != "$expected" ]; then
  echo "shards_test: the sessions judged, one a line, are not each of 0 to $((sessions - 1)) once:" >&2
  echo "$judged" | tr '\n' ' ' >&2
  echo >&2
  exit 1
fi
# Each shard judged its own part, and no shard stood empty.
for k in $(seq 1 "$shards"); do
  if ! grep -q '^session ' "$work/$seed/shard-$k-of-$shards"/job-*.log; then
    echo "shards_test: shard $k of $shards judged no session" >&2
    exit 1
  fi
done
echo "shards_test: $shards shards judged sessions 0 to $((sessions - 1)) once each"

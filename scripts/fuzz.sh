#!/usr/bin/env bash
# Builds the fuzz harnesses (the fuzz preset: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them, all at once, for a bounded time each.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
# SECONDS (default 60) is each harness's time; the harnesses are fat, sd_card, script and png
# (tests/fuzz/), all of them by default. FUZZ_JOBS=N (default 1) runs N processes of each
# harness side by side on one corpus: the run takes harnesses x N cores.
# Corpora, logs and any crash, time-out or finding's input go under build/fuzz-work/HARNESS/;
# the seeds come from tests/fuzz/seeds/HARNESS/. Prints the executions of each harness; exits
# non-zero when any harness found anything (its log and the input that did it are named).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(fat sd_card script png)
jobs=${FUZZ_JOBS:-1}
case "$seconds$jobs" in
  *[!0-9]*) echo "usage: [FUZZ_JOBS=N] scripts/fuzz.sh [SECONDS] [fat|sd_card|script|png...]" >&2; exit 2 ;;
esac

cmake --preset fuzz >/dev/null
# The build's output is kept out of the way, but shown when the build fails.
mkdir -p build
if ! cmake --build --preset fuzz >build/fuzz-build.log 2>&1; then
  tail -n 40 build/fuzz-build.log >&2
  echo "fuzz: the build failed (build/fuzz-build.log)" >&2
  exit 1
fi

root=$PWD
pids=()
for h in "${harnesses[@]}"; do
  [ -d "tests/fuzz/seeds/$h" ] || { echo "fuzz: no harness $h" >&2; exit 2; }
  work=build/fuzz-work/$h
  mkdir -p "$work/corpus"
  rm -f "$work"/job-*.log
  for j in $(seq 1 "$jobs"); do
    # -timeout: an input that runs 10 s is a hang; -rss_limit_mb: one that takes 2 GB a leak
    # or a size check missing. The seeds are read, never written.
    (cd "$work" && exec "$root/build/fuzz/${h}_fuzzer" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$root/$work/" -seed="$j$RANDOM" \
       corpus "$root/tests/fuzz/seeds/$h" >"job-$j.log" 2>&1) &
    pids+=("$!")
  done
done

failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done

total=0
for h in "${harnesses[@]}"; do
  work=build/fuzz-work/$h
  execs=0
  for log in "$work"/job-*.log; do
    n=$(sed -n "s/^stat::number_of_executed_units: *//p" "$log" | tail -1)
    execs=$((execs + ${n:-0}))
    if grep -aqE '^==[0-9]+== ?ERROR|^SUMMARY: |fuzzer finding:|Test unit written to' "$log"; then
      echo "fuzz: $h found something, see $log:" >&2
      grep -aE 'fuzzer finding:|ERROR|SUMMARY|Test unit written to' "$log" | head -5 >&2
      failed=1
    fi
  done
  echo "fuzz: $h: $execs executions in ${seconds} s x $jobs process(es), corpus $(ls "$work/corpus" | wc -l) inputs"
done
if [ $failed -ne 0 ]; then
  echo "fuzz: FAILED" >&2
  exit 1
fi
echo "fuzz: nothing found"

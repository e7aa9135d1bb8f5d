#!/usr/bin/env bash
# Speed of the simulator on both processors: host seconds per simulated second for an idle
# viewer, a drag in zoom mode and one save, and the Arm processor's instructions per host
# second. Builds what it needs, prints a Markdown table and writes the same as JSON.
#   scripts/bench.sh [OUT.json]      (default build/bench.json)
# The figures are measured on this machine at this moment: run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/bench.json}

scripts/setup.sh
cmake --preset arm >/dev/null && cmake --build --preset arm >/dev/null
cmake --preset host >/dev/null && cmake --build --preset host --target camsim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
camsim=build/host/camsim
elf=build/arm/camera.elf

# The scenarios: a script each (times in simulated ms), on a fresh FAT32 card.
printf 'at 5000 status\n' > "$work/idle.txt"
{
  echo "at 1600 press 260 75"; echo "at 1700 release"          # Scale: zoom in
  ms=2000
  for round in 1 2 3 4 5; do
    echo "at $ms press 60 60"; x=60; y=60
    for step in $(seq 1 20); do ms=$((ms + 20)); x=$((x + 8)); y=$((y + 5)); echo "at $ms move $x $y"; done
    ms=$((ms + 20)); echo "at $ms release"; ms=$((ms + 200))
  done
  echo "at $ms status"
} > "$work/drag.txt"
printf 'at 1600 press 260 115\nat 1700 release\nat 2000 press 260 155\nat 2100 release\nat 6000 status\n' > "$work/save.txt"

results=()
for scenario in idle drag save; do
  for processor in pc arm; do
    card="$work/card-$scenario-$processor.img"
    mkfs.fat -C -F 32 "$card" 65536 >/dev/null
    extra=()
    [ "$processor" = arm ] && extra=(--elf "$elf")
    "$camsim" --headless "${extra[@]}" --sd "$card" --script "$work/$scenario.txt" \
      --stats "$work/$scenario-$processor.json" >/dev/null
    results+=("$scenario:$processor:$work/$scenario-$processor.json")
  done
done

/usr/bin/python3 - "$out" "${results[@]}" <<'PY'
import json, sys
out, runs = sys.argv[1], sys.argv[2:]
rows = []
for run in runs:
    scenario, processor, path = run.split(':', 2)
    s = json.load(open(path))
    sim_s = s['sim_ms'] / 1000
    row = {
        'scenario': scenario, 'processor': processor, 'sim_seconds': round(sim_s, 3),
        'host_seconds': round(s['host_seconds'], 3),
        'host_seconds_per_sim_second': round(s['host_seconds_per_sim_second'], 3),
        'goal_host_seconds_per_sim_second': 1.0,
        'instructions': s['instructions'], 'cycles': s['cycles'],
        'instructions_per_host_second': round(s['instructions'] / s['host_seconds']) if s['host_seconds'] and s['instructions'] else 0,
        'stack_high_water_bytes': s.get('stack_high_water_bytes'),
        'halted': s['halted'], 'model_errors': len(s['model_errors']),
    }
    rows.append(row)
json.dump({'runs': rows}, open(out, 'w'), indent=2)
print('| scenario | processor | simulated s | host s | host s / simulated s (goal <= 1) | instructions | cycles | instructions / host s | stack high-water (of 2048 B) |')
print('|---|---|---|---|---|---|---|---|---|')
for r in rows:
    print('| {scenario} | {processor} | {sim_seconds} | {host_seconds} | {host_seconds_per_sim_second} | {instructions} | {cycles} | {instructions_per_host_second} | {stack_high_water_bytes} |'.format(**r))
    if r['halted'] or r['model_errors']:
        print(f"bench: {r['scenario']} on {r['processor']} halted or had model errors", file=sys.stderr)
        sys.exit(1)
print(f'\n(also written to {out})')
PY

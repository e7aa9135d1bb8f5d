#!/usr/bin/env bash
# Sets everything up, builds both builds and runs every test.
#   scripts/test.sh            board build, PC build and its tests
#   scripts/test.sh --asan     the same, but the PC-processor tests run under the sanitizers
#                              (a second build) instead of in the PC build: CI's run
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh

asan=0
for arg in "$@"; do
  case "$arg" in
    --asan) asan=1 ;;
    *) echo "usage: scripts/test.sh [--asan]" >&2; exit 2 ;;
  esac
done

stage "packages (scripts/setup.sh)"
scripts/setup.sh

stage "the README lists every package"
# The README's list of dependencies says why each package is there; keep it in step.
while read -r pkg; do
  if ! grep -Fqw -- "$pkg" README.md; then
    echo "test: README.md does not list the package $pkg (from scripts/packages.txt)" >&2
    exit 1
  fi
done < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' scripts/packages.txt | grep -v '^$')

# The layout (.clang-format): every C++ line changed against the base is as clang-format lays it
# out. Only changed lines are held to it, so that the tree, older than the rule, is reformatted
# by no one's change but its own. The base is FORMAT_BASE, else where this branch left main, else
# (on main itself) the commit before; uncommitted changes count too. Generated data is left out.
stage "layout of the changed lines (clang-format-diff)"
base=${FORMAT_BASE:-}
if [ -z "$base" ]; then
  base=$(git merge-base HEAD main 2>/dev/null || git merge-base HEAD origin/main 2>/dev/null || true)
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    base=$(git rev-parse --verify -q HEAD^ || true)
  fi
fi
if [ -n "$base" ]; then
  unformatted=$(git diff -U0 --no-color "$base" -- '*.cpp' '*.h' ':(exclude)graphics/fonts/*' ':(exclude)app/images/*' |
                clang-format-diff -p1 -style=file)
  if [ -n "$unformatted" ]; then
    echo "$unformatted"
    echo "test: lines changed since $(git rev-parse --short "$base") are not laid out as .clang-format says;" \
         "clang-format-diff -p1 -i on the same diff lays them out" >&2
    exit 1
  fi
else
  echo "(no commit to compare with, as in a shallow clone: set FORMAT_BASE)"
fi

stage "board build"
cmake --preset arm >/dev/null
cmake --build --preset arm

cmake --preset host >/dev/null
if [ $asan -eq 1 ]; then
  # The PC-processor tests (label pc) run once, under the sanitizers below, which build
  # everything; here only the whole-firmware cases on the Arm processor (label arm), which the
  # sanitizer run leaves out, and the cases that take fewer points under the sanitizers (label
  # plain) in full, with what they need built and nothing more (the target tests_arm_plain).
  stage "PC build of what the Arm and plain tests need"
  cmake --build --preset host --target tests_arm_plain
  stage "tests on the Arm processor and plain tests (ctest -L 'arm|plain')"
  ctest --preset host -L 'arm|plain'
else
  stage "PC build"
  cmake --build --preset host
  stage "tests (ctest)"
  ctest --preset host
fi

stage "fuzz harnesses, 30 s each, side by side (scripts/fuzz.sh)"
scripts/fuzz.sh 30

if [ $asan -eq 1 ]; then
  stage "PC build under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake --preset host-asan >/dev/null
  cmake --build --preset host-asan
  stage "PC tests under the sanitizers (ctest -LE arm)"
  # The whole-firmware scenarios run here on the PC processor only (label pc): on the Arm
  # processor they would mostly time the emulator, whose own code is not instrumented. The Arm
  # processor's own tests (arm_processor_test) are in the pc label and do run here.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset host-asan -LE arm
fi
stages_done

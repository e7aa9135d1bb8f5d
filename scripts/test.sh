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

# The layout (.clang-format): every C++ file of the tree is as clang-format lays it out
# (scripts/format.sh lays them out; the generated fonts and images are left as written).
stage "layout of the C++ sources (scripts/format.sh --check)"
scripts/format.sh --check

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

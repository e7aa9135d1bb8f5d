#!/usr/bin/env bash
# The layout of the C++ sources (.clang-format), for the whole tree at once.
#   scripts/format.sh          lays out every C++ file as .clang-format says
#   scripts/format.sh --check  changes nothing; fails naming each file that is not laid out so
# The files are those git knows of or would add (tracked, and new ones not ignored); the
# generated fonts and images are left as their generators write them.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' \
                       ':(exclude)graphics/fonts/*' ':(exclude)app/images/*' |
                     while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ $check -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format -i -style=file
  exit 0
fi
# One process for every file: it names each place that is not laid out.
if ! out=$(clang-format --dry-run -Werror -style=file "${files[@]}" 2>&1); then
  grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$out" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
  echo "format: not laid out as .clang-format says (scripts/format.sh lays them out)" >&2
  exit 1
fi
echo "format: ${#files[@]} files laid out as .clang-format says"

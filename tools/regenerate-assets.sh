#!/usr/bin/env bash
# Rebuilds the generated data of the firmware from its sources:
#   graphics/fonts/*.cpp   the four built-in fonts, from the outline faces of Debian's fonts-cmu
#   app/images/*.cpp, app/images/images.h
#                          the application's images, from the artwork app/images/*.svg (rendered
#                          with rsvg-convert) as app/images/images.manifest lists them
#
#   tools/regenerate-assets.sh           build the two tools (PC build) and rewrite the files
#   tools/regenerate-assets.sh --check   regenerate into a scratch folder and fail unless every
#                                        file is byte for byte the committed one
#   --fontgen PATH --imgconv PATH        use these tool binaries instead of building them
#
# The output depends only on the sources, the faces and the tools: running it twice gives the
# same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
fontgen=""
imgconv=""
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1; shift ;;
    --fontgen) fontgen="$2"; shift 2 ;;
    --imgconv) imgconv="$2"; shift 2 ;;
    *) echo "usage: tools/regenerate-assets.sh [--check] [--fontgen PATH] [--imgconv PATH]" >&2; exit 2 ;;
  esac
done

if [ -z "$fontgen" ] || [ -z "$imgconv" ]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target fontgen imgconv >/dev/null
  fontgen=${fontgen:-build/host/tools/fontgen/fontgen}
  imgconv=${imgconv:-build/host/tools/imgconv/imgconv}
fi
for tool in rsvg-convert "$fontgen" "$imgconv"; do
  command -v "$tool" >/dev/null || { echo "regenerate-assets: $tool is missing" >&2; exit 1; }
done

faces=/usr/share/fonts/truetype/cmu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ $check -eq 1 ]; then
  out="$scratch/out"
else
  out=.
fi
mkdir -p "$out/graphics/fonts" "$out/app/images"

# The built-in fonts: name, face, pixel size, cell height, baseline, nominal maximum width, space.
while read -r name face size height baseline max_width space; do
  "$fontgen" --face "$faces/$face" --size "$size" --name "$name" --height "$height" --baseline "$baseline" \
             --max-width "$max_width" --space "$space" --out "$out/graphics/fonts/${name,,}.cpp"
done <<'EOF'
Cmss18  cmunss.ttf 18 20 15 16 7
Cmss18b cmunsx.ttf 18 18 14 18 7
Cm16    cmunrm.ttf 16 17 13 14 6
Cmss16  cmunss.ttf 16 17 13 14 6
EOF

# The images: every SVG rendered at its own size, then converted as the manifest says.
for svg in app/images/*.svg; do
  rsvg-convert --format png --output "$scratch/$(basename "${svg%.svg}").png" "$svg"
done
"$imgconv" --manifest app/images/images.manifest --pictures "$scratch" --out "$out/app/images"

if [ $check -eq 1 ]; then
  status=0
  for file in graphics/fonts/*.cpp app/images/*.cpp app/images/images.h; do
    cmp -s "$file" "$out/$file" || { echo "regenerate-assets: $file differs from what its sources give" >&2; status=1; }
  done
  for file in "$out"/graphics/fonts/*.cpp "$out"/app/images/*.cpp; do
    [ -e "${file#"$out"/}" ] || { echo "regenerate-assets: ${file#"$out"/} is not committed" >&2; status=1; }
  done
  [ $status -eq 0 ] && echo "regenerate-assets: the generated files match their sources"
  exit $status
fi

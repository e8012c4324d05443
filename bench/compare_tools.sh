#!/usr/bin/env bash
# Renders the 100 labels of bench/labels.txt three ways, side by side: glimmet-render in
# batch mode, ImageMagick's convert once per label (as shell scripts do it), and a Pillow
# script in one process. Each makes textured RGBA PNG files, "Arial" at 64 points on a
# 96-dpi display (85 pixels), from the same 64 x 64 24-bit texture, at zlib level 9.
# Prints each tool's wall time per label, its peak resident memory and the ratios.
# A measurement, not a test: nothing here passes or fails.
#
#   bench/compare_tools.sh [BUILD_DIR]     (default: build/; glimmet-render is built there)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
labels="$top/bench/labels.txt"

# The other tools are the benchmark's own needs; the program never uses them.
need=()
[ -x /usr/bin/convert ] || need+=(imagemagick)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
[ -x /usr/bin/time ] || need+=(time)
command -v fc-match >/dev/null || need+=(fontconfig)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q >/dev/null
  $sudo apt-get install -y -q "${need[@]}" >/dev/null
fi

cmake --build "$build" --target glimmet-render >/dev/null
render="$build/app/glimmet-render"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=$(grep -c '' "$labels")
font_file=$(fc-match -f '%{file}' Arial)
pixels=85  # 64 points at 96 dpi, as the Pillow and ImageMagick sizes are given in pixels

# The texture: 64 x 64, 24 bits, bottom-up rows, a colour ramp.
/usr/bin/python3 - "$work/texture.bmp" <<'EOF'
import struct, sys
w = h = 64
pitch = (3 * w + 3) // 4 * 4
rows = b"".join(bytes(v for x in range(w) for v in (4 * x, 4 * y, 255 - 2 * (x + y) % 256)) +
                b"\0" * (pitch - 3 * w) for y in reversed(range(h)))
head = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(head + info + rows)
EOF

cat >"$work/pillow_labels.py" <<'EOF'
# One process: the text's coverage as the alpha of a tiled texture, saved at zlib level 9.
import sys
from PIL import Image, ImageDraw, ImageFont
labels, font_file, pixels, texture_file, out = sys.argv[1:6]
font = ImageFont.truetype(font_file, int(pixels))
texture = Image.open(texture_file).convert("RGB")
ascent, descent = font.getmetrics()
lines = open(labels, encoding="utf-8").read().splitlines()
for n, text in enumerate(lines, 1):
    width, height = max(1, int(font.getlength(text))), ascent + descent
    mask = Image.new("L", (width, height), 0)
    ImageDraw.Draw(mask).text((0, 0), text, font=font, fill=255)
    fill = Image.new("RGB", (width, height))
    for y in range(0, height, texture.height):
        for x in range(0, width, texture.width):
            fill.paste(texture, (x, y))
    fill.putalpha(mask)
    fill.save(f"{out}/label-{n:04d}.png", compress_level=9)
EOF

cat >"$work/magick_labels.sh" <<'EOF'
# One convert per label: a transparent canvas, the text drawn with the tiled texture as
# its fill, cropped to the text.
convert=$1 labels=$2 font_file=$3 pixels=$4 texture=$5 out=$6
n=0
while IFS= read -r text; do
  n=$((n + 1))
  "$convert" -size 1600x110 xc:none -font "$font_file" -pointsize "$pixels" \
    -tile "$texture" -gravity NorthWest -annotate +0+0 "$text" -trim +repage \
    -define png:compression-level=9 "PNG32:$out/$(printf 'label-%04d.png' "$n")"
done <"$labels"
EOF

# Runs one tool under GNU time; sets seconds (wall), cpu (user + system seconds, all
# processes) and peak (kB, the largest single process).
measure() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$work/$name.time" "$@"
  end=$(date +%s%N)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  read -r user system peak < <(tail -n 1 "$work/$name.time")
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')
  local made
  made=$(find "$work/$name" -name '*.png' | wc -l)
  [ "$made" -eq "$count" ] || echo "warning: $name wrote $made of $count files" >&2
}

glimmet_args=(--batch "$labels" --font Arial --size 64 --texture "$work/texture.bmp")
measure glimmet "$render" "${glimmet_args[@]}" --output-dir "$work/glimmet"
g_s=$seconds g_c=$cpu g_m=$peak
jobs=$(nproc)
measure glimmet-jobs "$render" "${glimmet_args[@]}" --output-dir "$work/glimmet-jobs" --jobs 0
j_s=$seconds j_c=$cpu j_m=$peak
cmp -s <(cd "$work/glimmet" && cat ./*.png) <(cd "$work/glimmet-jobs" && cat ./*.png) ||
  echo "warning: --jobs wrote other bytes" >&2
# The Debian package's own convert, whatever else is first on the PATH.
measure magick bash "$work/magick_labels.sh" /usr/bin/convert "$labels" "$font_file" "$pixels" \
  "$work/texture.bmp" "$work/magick"
m_s=$seconds m_c=$cpu m_m=$peak
# The Python that the python3-pil package serves, whatever python3 is first on the PATH.
measure pillow /usr/bin/python3 "$work/pillow_labels.py" "$labels" "$font_file" "$pixels" \
  "$work/texture.bmp" "$work/pillow"
p_s=$seconds p_c=$cpu p_m=$peak

echo "$count labels, Arial ($font_file) at 64 pt / 96 dpi, 64x64 24-bit texture, RGBA PNG level 9"
printf '%-30s %9s %11s %11s %12s %10s %10s\n' tool "wall s" "wall ms/lb" "cpu ms/lb" "peak RSS MB" \
  "IM/this" "Pillow/this"
row() {
  awk -v n="$1" -v s="$2" -v c="$3" -v m="$4" -v k="$count" -v im="$m_s" -v pil="$p_s" \
    'BEGIN { printf "%-30s %9.3f %11.2f %11.2f %12.1f %10.1f %10.1f\n",
             n, s, 1000 * s / k, 1000 * c / k, m / 1024, im / s, pil / s }'
}
row "glimmet-render --batch" "$g_s" "$g_c" "$g_m"
row "glimmet-render --jobs 0 ($jobs)" "$j_s" "$j_c" "$j_m"
row "ImageMagick convert x$count" "$m_s" "$m_c" "$m_m"
row "Pillow, one process" "$p_s" "$p_c" "$p_m"
echo "goals (wall time per label): >= 20x faster than ImageMagick, >= 3x faster than Pillow"

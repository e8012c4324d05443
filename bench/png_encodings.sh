#!/usr/bin/env bash
# glimmet-render's PNG encodings side by side, per label, in one run: the 60 labels of
# bench/sentences.txt (about 50 characters each; or the lines of another file, or with
# "docs" the lines of README.md and CHANGELOG.md) in DejaVu Sans at 48 points with the
# sample texture (or other glimmet-render options given after the labels), written by
# --png exact, fast and small; the same pixels saved by Pillow
# (its default and optimize=True); the same lines drawn by pango-view; and optipng -o2
# run on the exact files. Processor time is user + system of the whole process (the
# fastest of the rounds); "encode ms" is the encoding alone, on the pixels already in
# memory (glimmet_png_encodings_bench for the three encodings, Pillow's save timed
# inside Python), with libpng's own encoding of the window's file beside exact's (the same
# bytes), and fast's wall time on two threads, as glimmet-render encodes a label on its own. Prints the table, the ratios the encodings aim for, and how many fast files are
# larger than the exact files of their labels.
# A measurement, not a test: nothing here passes or fails.
#
#   bench/png_encodings.sh [BUILD_DIR] [ROUNDS] [LABELS|docs] [OPTION...]
#   (default: build/, 3, bench/sentences.txt and --texture assets/line.bmp)
#   bench/png_encodings.sh build 3 bench/sentences.txt \
#       --texture tests/data/texture/grad8.bmp --outline 3:#202020 --shadow 4,4,6
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-3}
labels=${3:-$top/bench/sentences.txt}
shift $(($# < 3 ? $# : 3))
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--texture "$top/assets/line.bmp")
font="DejaVu Sans"
points=48

# The other tools are the benchmark's own needs; the program never uses them.
need=()
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
[ -x /usr/bin/pango-view ] || need+=(pango1.0-tools)
[ -x /usr/bin/optipng ] || need+=(optipng)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q >/dev/null
  $sudo apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

cmake --build "$build" --target glimmet-render glimmet_png_encodings_bench >/dev/null
render="$build/app/glimmet-render"
encodings="$build/bench/glimmet_png_encodings_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$labels" = docs ]; then
  # Their lines that are not empty, each at most 100 characters long (all but a few).
  grep -hv '^[[:space:]]*$' "$top/README.md" "$top/CHANGELOG.md" | awk 'length($0) <= 100' >"$work/docs.txt"
  labels="$work/docs.txt"
fi
count=$(grep -c '' "$labels")

# Runs a command once under GNU time and sets cpu to the fewer of its user + system
# seconds and best (none when empty). The command's first argument is a folder it fills,
# made anew.
time_once() {
  local best=$1 folder=$2 user system
  shift 2
  rm -rf "$folder"
  mkdir -p "$folder"
  /usr/bin/time -f '%U %S' -o "$work/time" "$@"
  read -r user system < <(tail -n 1 "$work/time")
  cpu=$(awk -v b="$best" -v c="$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" \
    'BEGIN { print (b == "" || c < b) ? c : b }')
}
# Runs a command rounds times; sets cpu to the fewest seconds of a round.
measure() {
  local round
  cpu=""
  for ((round = 0; round < rounds; round++)); do time_once "$cpu" "$@"; done
}
bytes() { cat "$1"/*.png | wc -c; }

# The three encodings take their rounds in turn, so that a slow spell of the machine
# falls on each of them alike.
declare -A cpu_of bytes_of encode_of
for ((round = 0; round < rounds; round++)); do
  for mode in exact fast small; do
    time_once "${cpu_of[$mode]:-}" "$work/$mode" "$render" --png "$mode" --font "$font" \
      --size "$points" "${options[@]}" --batch "$labels" --output-dir "$work/$mode"
    cpu_of[$mode]=$cpu
  done
done
for mode in exact fast small; do bytes_of[$mode]=$(bytes "$work/$mode"); done
bytes_of[fast2]=${bytes_of[fast]}
cmp -s <(cd "$work/fast" && ls) <(cd "$work/exact" && ls) || echo "warning: fast wrote other files" >&2

# The encodings alone, on the exact files' pixels: processor time, and for fast2 (fast
# allowed its second thread, as for a label on its own) the wall time.
while read -r mode ms _ wall _ _ size _ same _; do
  encode_of[$mode]=$ms
  [ "$mode" = fast2 ] && encode_of[$mode]=$wall
  [ "$same" = same ] || echo "warning: $mode changed the pixels (or libpng's bytes are not exact's)" >&2
done < <("$encodings" "$rounds" "$work/exact"/*.png)

# optipng -o2 over copies of the exact files, one process for all of them.
copy_exact() { cp "$work/exact"/*.png "$1"/ && /usr/bin/optipng -quiet -o2 "$1"/*.png; }
measure "$work/optipng" bash -c "$(declare -f copy_exact); work='$work'; copy_exact '$work/optipng'"
cpu_of[optipng]=$cpu
bytes_of[optipng]=$(bytes "$work/optipng")

# Pillow saving the same pixels: decoded first, only the saves timed.
cat >"$work/pillow_save.py" <<'PY'
import glob, io, sys, time
from PIL import Image
folder, out, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
pictures = []
for name in sorted(glob.glob(folder + "/*.png")):
    with Image.open(name) as im:
        im.load()
        pictures.append(im.copy())
for label, options in (("pillow", {}), ("pillow-optimize", {"optimize": True})):
    best, size = None, 0
    for _ in range(rounds):
        start, size = time.process_time(), 0
        for im in pictures:
            buffer = io.BytesIO()
            im.save(buffer, "PNG", **options)
            size += buffer.tell()
        spent = time.process_time() - start
        best = spent if best is None else min(best, spent)
    print(label, best, size)
PY
while read -r label seconds size; do
  encode_of[$label]=$(awk -v s="$seconds" -v n="$count" 'BEGIN { printf "%.3f", 1000 * s / n }')
  bytes_of[$label]=$size
done < <(/usr/bin/python3 "$work/pillow_save.py" "$work/exact" "$work" "$rounds")

# pango-view drawing each line, one process a label (as it is run), transparent ground.
cat >"$work/pango.sh" <<'SH'
out=$1 labels=$2 font=$3 points=$4 n=0
while IFS= read -r text; do
  n=$((n + 1))
  /usr/bin/pango-view -q --dpi=96 --margin=0 --background=transparent --font="$font $points" \
    -t "$text" -o "$out/$(printf 'label-%04d.png' "$n")"
done <"$labels"
SH
measure "$work/pango" bash "$work/pango.sh" "$work/pango" "$labels" "$font" "$points"
cpu_of[pango-view]=$cpu
bytes_of[pango-view]=$(bytes "$work/pango")

ms() { awk -v s="$1" -v n="$count" 'BEGIN { printf "%.2f", 1000 * s / n }'; }
echo "$count labels of $(basename "$labels"), $font at $points pt / 96 dpi, ${options[*]}; best of $rounds rounds"
printf '%-34s %12s %12s %12s %10s %10s\n' tool "cpu ms/label" "encode ms" "bytes" "cpu/exact" "size/exact"
row() {
  local name=$1 key=$2 c=${cpu_of[$2]:-} e=${encode_of[$2]:-}
  awk -v n="$name" -v c="$c" -v e="$e" -v b="${bytes_of[$key]}" -v k="$count" \
    -v xc="${cpu_of[exact]}" -v xb="${bytes_of[exact]}" 'BEGIN {
      printf "%-34s %12s %12s %12d %10s %10.4f\n", n, c == "" ? "-" : sprintf("%.2f", 1000 * c / k),
        e == "" ? "-" : sprintf("%.3f", e), b, c == "" ? "-" : sprintf("%.3f", c / xc), b / xb }'
}
row "glimmet-render --png exact" exact
row "glimmet-render --png fast" fast
row "  the same on two threads (wall)" fast2
row "glimmet-render --png small" small
row "Pillow save (default)" pillow
row "Pillow save (optimize=True)" pillow-optimize
row "pango-view, one process a label" pango-view
row "optipng -o2 of the exact files" optipng
awk -v fc="${cpu_of[fast]}" -v xc="${cpu_of[exact]}" -v fb="${bytes_of[fast]}" -v xb="${bytes_of[exact]}" \
  -v fe="${encode_of[fast]}" -v f2="${encode_of[fast2]}" -v xe="${encode_of[exact]}" -v le="${encode_of[libpng]}" \
  -v sb="${bytes_of[small]}" -v ob="${bytes_of[optipng]}" -v sc="${cpu_of[small]}" -v oc="${cpu_of[optipng]}" \
  -v se="${encode_of[small]}" -v k="$count" 'BEGIN {
    printf "fast:  cpu %.3f of exact; encoding alone %.3f of exact'"'"'s (aim <= 0.5), %.3f of libpng'"'"'s, on two threads %.3f of exact'"'"'s wall; bytes %.4f of exact (aim <= 1.02 for plain text)\n",
      fc / xc, fe / xe, fe / le, f2 / xe, fb / xb
    printf "small: bytes %.4f of optipng -o2 (aim <= 1.02), cpu %.3f of optipng (whole run; encoding alone %.3f; aim < 1)\n",
      sb / ob, sc / oc, se * k / 1000 / oc }'
awk -v xe="${encode_of[exact]}" -v le="${encode_of[libpng]}" 'BEGIN {
  printf "exact: encoding alone %.3f ms a label, %.3f of libpng'"'"'s %.3f ms for the same bytes\n", xe, xe / le, le }'

# Each fast file against the exact file of its label.
for exact in "$work/exact"/*.png; do
  echo "$(stat -c %s "$exact") $(stat -c %s "$work/fast/$(basename "$exact")")"
done | awk '{ larger += $2 > $1; r = $2 / $1; if (r > worst) worst = r }
  END { printf "fast:  %d of %d files larger than exact'"'"'s; the largest %.4f of its exact file\n", larger, NR, worst }'

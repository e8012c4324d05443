#!/usr/bin/env bash
# A batch of textured labels in one process: glimmet-render --batch with --jobs 1
# (--png fast and --png exact) against bench/pillow_labels.py, a Pillow script making the
# same labels (the face file fontconfig gives for DejaVu Sans, 48 points at 96 dpi = 64
# pixels, the sample texture pasted through the text's mask, Pillow's default PNG). The
# LABELS lines are those of bench/sentences.txt and bench/labels.txt in turn, repeated.
# The three take turns, ROUNDS rounds; each run is timed whole, process start (Python's
# and Pillow's imports too) included. Prints the median wall time of each, per label,
# user + system beside it, and glimmet-render's ratios to Pillow.
# A measurement, not a test: nothing here passes or fails.
#
#   bench/batch_vs_pillow.sh [BUILD_DIR] [LABELS] [ROUNDS]   (default: build/, 1000, 5)
#   GLIMMET_BENCH_CORES=2,3 pins to those processors ("none": not pinned); by default
#   the two idlest of the second before the run.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
count=${2:-1000}
rounds=${3:-5}
font="DejaVu Sans"
points=48
pixels=64  # 48 points at 96 dpi: Pillow takes the size in pixels
texture="$top/assets/line.bmp"
# shellcheck source=bench/bench_common.sh
. "$top/bench/bench_common.sh"

bench_install python3-pil fontconfig
cmake --build "$build" --target glimmet-render >/dev/null
render="$build/app/glimmet-render"

bench_work=$(mktemp -d)
trap 'rm -rf "$bench_work"' EXIT
labels="$bench_work/labels.txt"
cat "$top/bench/sentences.txt" "$top/bench/labels.txt" >"$bench_work/source.txt"
awk -v k="$count" '{ line[NR] = $0 } END { for (i = 0; i < k; i++) print line[i % NR + 1] }' \
  "$bench_work/source.txt" >"$labels"
font_file=$(fc-match -f '%{file}' "$font")

run() {
  local tool=$1 out="$bench_work/$1"
  rm -rf "$out"
  mkdir -p "$out"
  case $tool in
    pillow)
      # The Python that the python3-pil package serves, whatever python3 is first on the PATH.
      bench_time /usr/bin/python3 "$top/bench/pillow_labels.py" "$labels" "$font_file" "$pixels" \
        "$texture" "$out" ;;
    *)
      bench_time "$render" --png "$tool" --jobs 1 --font "$font" --size "$points" \
        --texture "$texture" --batch "$labels" --output-dir "$out" ;;
  esac
  local made
  made=$(find "$out" -name '*.png' | wc -l)
  [ "$made" -eq "$count" ] || echo "warning: $tool wrote $made of $count files" >&2
}

tools=(fast exact pillow)
declare -A walls cpus
bench_pick_cores
for ((round = 0; round < rounds; round++)); do
  for tool in "${tools[@]}"; do
    run "$tool"
    walls[$tool]+=" $wall"
    cpus[$tool]+=" $cpu"
  done
done
declare -A wall_of cpu_of
for tool in "${tools[@]}"; do
  # shellcheck disable=SC2086
  wall_of[$tool]=$(bench_median ${walls[$tool]})
  # shellcheck disable=SC2086
  cpu_of[$tool]=$(bench_median ${cpus[$tool]})
done

echo "$count labels in one process, $font ($font_file) $points pt, $(basename "$texture"); median of $rounds interleaved rounds"
echo "machine: $bench_load"
echo "  $(bench_load_during)"
# shellcheck disable=SC2086
pillow_best=$(bench_min ${walls[pillow]})
printf '%-36s %9s %11s %11s %11s %11s %11s  %s\n' tool "wall s" "wall ms/lb" "cpu ms/lb" "wall/Pillow" \
  "cpu/Pillow" "best/best" "walls of the rounds (s)"
row() {
  local name=$1 tool=$2 best
  # shellcheck disable=SC2086
  best=$(bench_min ${walls[$tool]})
  awk -v n="$name" -v w="${wall_of[$tool]}" -v c="${cpu_of[$tool]}" -v k="$count" -v t="$best" \
    -v pt="$pillow_best" -v pw="${wall_of[pillow]}" -v pc="${cpu_of[pillow]}" -v all="${walls[$tool]}" 'BEGIN {
      printf "%-36s %9.3f %11.3f %11.3f %11.3f %11.3f %11.3f %s\n", n, w, 1000 * w / k, 1000 * c / k,
        w / pw, c / pc, t / pt, all }'
}
row "glimmet-render --png fast --jobs 1" fast
row "glimmet-render --png exact --jobs 1" exact
row "Pillow, one process" pillow
awk -v f="${wall_of[fast]}" -v x="${wall_of[exact]}" -v p="${wall_of[pillow]}" 'BEGIN {
  printf "target: fast <= 0.5 of Pillow'"'"'s wall (now %.3f); exact %.3f\n", f / p, x / p }'

#!/usr/bin/env bash
# One label per process, as a shell script or a build step makes them: the same lines
# drawn by glimmet-render (--png fast and --png exact, DejaVu Sans at 48 points, the sample
# texture) and by pango-view (DejaVu Sans 48, its own PNG), one process a label. The lines
# are the 43-character pangram and two lines of bench/sentences.txt, in turn. The three
# tools take turns in blocks of BLOCK label-processes (A B C A B C ...) until each has made
# ROUNDS labels; each block is timed whole (wall from the monotonic clock, user + system
# from the shell's time, the loop's own shell included alike for all). Prints the time per label
# of each tool, the median and the best block's beside the mean, and glimmet-render's
# ratios to pango-view. A measurement, not a test: nothing here passes or fails.
#
#   bench/per_label.sh [BUILD_DIR] [ROUNDS]   (default: build/ and 200 labels a tool)
#   GLIMMET_BENCH_CORES=2,3 pins to those processors ("none": not pinned); by default
#   the two idlest of the second before the run.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-200}
block=10
font="DejaVu Sans"
points=48
texture="$top/assets/line.bmp"
# shellcheck source=bench/bench_common.sh
. "$top/bench/bench_common.sh"

bench_install pango1.0-tools
cmake --build "$build" --target glimmet-render >/dev/null
render="$build/app/glimmet-render"

bench_work=$(mktemp -d)
trap 'rm -rf "$bench_work"' EXIT
lines="$bench_work/lines.txt"
{ echo "The quick brown fox jumps over the lazy dog"; sed -n '1p;2p' "$top/bench/sentences.txt"; } >"$lines"

# One block: BLOCK labels, one process each, the lines in turn. The tool is "fast",
# "exact" or "pango".
cat >"$bench_work/block.sh" <<'SH'
tool=$1 count=$2 lines=$3 out=$4 render=$5 font=$6 points=$7 texture=$8
mapfile -t text <"$lines"
for ((i = 0; i < count; i++)); do
  line=${text[i % ${#text[@]}]}
  if [ "$tool" = pango ]; then
    /usr/bin/pango-view --font "$font $points" -q -o "$out/pango.png" --text "$line"
  else
    "$render" --png "$tool" --font "$font" --size "$points" --texture "$texture" -o "$out/$tool.png" "$line"
  fi
done
SH
# The cost of the loop itself: the same block starting /bin/true.
cat >"$bench_work/true.sh" <<'SH'
for ((i = 0; i < $1; i++)); do /bin/true; done
SH

tools=(fast exact pango true)
declare -A wall_sum cpu_sum walls
bench_pick_cores
for tool in "${tools[@]}"; do wall_sum[$tool]=0 cpu_sum[$tool]=0 walls[$tool]=""; done
blocks=$(((rounds + block - 1) / block))
for ((b = 0; b < blocks; b++)); do
  for tool in "${tools[@]}"; do
    if [ "$tool" = true ]; then
      bench_time bash "$bench_work/true.sh" "$block"
    else
      bench_time bash "$bench_work/block.sh" "$tool" "$block" "$lines" "$bench_work" "$render" \
        "$font" "$points" "$texture"
    fi
    wall_sum[$tool]=$(awk -v a="${wall_sum[$tool]}" -v b="$wall" 'BEGIN { print a + b }')
    cpu_sum[$tool]=$(awk -v a="${cpu_sum[$tool]}" -v b="$cpu" 'BEGIN { print a + b }')
    walls[$tool]+=" $wall"
  done
done
labels=$((blocks * block))

echo "$labels labels a tool, one process each, in blocks of $block taken in turn; $font $points pt, $(basename "$texture")"
echo "lines: $(paste -sd '|' "$lines")"
echo "machine: $bench_load"
echo "  $(bench_load_during)"
echo "output folder on: $(df -T "$bench_work" | awk 'NR == 2 { print $2 " (" $1 ")" }')"
# The best block (the least disturbed by the rest of the machine) beside the mean.
# shellcheck disable=SC2086
pango_best=$(bench_min ${walls[pango]})
printf '%-36s %11s %11s %11s %11s %11s %11s %11s\n' tool "wall ms/lb" "median blk" "best blk" \
  "cpu ms/lb" "wall/pango" "cpu/pango" "best/best"
row() {
  local name=$1 tool=$2
  local median best
  # shellcheck disable=SC2086
  median=$(bench_median ${walls[$tool]})
  # shellcheck disable=SC2086
  best=$(bench_min ${walls[$tool]})
  awk -v n="$name" -v w="${wall_sum[$tool]}" -v c="${cpu_sum[$tool]}" -v m="$median" -v k="$labels" \
    -v t="$best" -v pt="$pango_best" -v b="$block" -v pw="${wall_sum[pango]}" -v pc="${cpu_sum[pango]}" \
    -v show="$3" 'BEGIN {
      printf "%-36s %11.2f %11.2f %11.2f %11.2f %11s %11s %11s\n", n, 1000 * w / k, 1000 * m / b,
        1000 * t / b, 1000 * c / k, show ? sprintf("%.3f", w / pw) : "-",
        show ? sprintf("%.3f", c / pc) : "-", show ? sprintf("%.3f", t / pt) : "-" }'
}
row "glimmet-render --png fast" fast 1
row "glimmet-render --png exact" exact 1
row "pango-view" pango 1
row "/bin/true (the loop's own cost)" true 0
awk -v fw="${wall_sum[fast]}" -v fc="${cpu_sum[fast]}" -v xw="${wall_sum[exact]}" -v xc="${cpu_sum[exact]}" \
  -v pw="${wall_sum[pango]}" -v pc="${cpu_sum[pango]}" 'BEGIN {
    printf "targets: fast <= 0.5 of pango-view (wall %.3f, cpu %.3f); exact <= 0.8 (wall %.3f, cpu %.3f)\n",
      fw / pw, fc / pc, xw / pw, xc / pc }'

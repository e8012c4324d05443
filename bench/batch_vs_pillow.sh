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

bench_install python3-pil fontconfig linux-perf gcc libc-dev-bin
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

# Where glimmet-render's time goes: one more run of each encoding with the timing shim,
# and one under perf.
cc -O2 -shared -fPIC -o "$bench_work/shim.so" "$top/bench/label_profile_shim.c" -ldl
echo
printf '%-50s %12s %12s\n' "calls timed in a batch (wall ms a label)" fast exact
declare -A log_of
for tool in fast exact; do
  rm -rf "${bench_work:?}/$tool" "$bench_work/$tool.log"
  mkdir -p "$bench_work/$tool"
  GLIMMET_PROFILE_LOG="$bench_work/$tool.log" GLIMMET_PROFILE_T0=0 LD_PRELOAD="$bench_work/shim.so" \
    "${bench_pin[@]}" "$render" --png "$tool" --jobs 1 --font "$font" --size "$points" \
    --texture "$texture" --batch "$labels" --output-dir "$bench_work/$tool"
  log_of[$tool]=$(cat "$bench_work/$tool.log")
done
for call in "FcConfigSubstitute (the first: fontconfig's start)" "FT_Load_Glyph" "FT_Render_Glyph" \
  "hb_shape" "fsync (on the commit thread, beside the next label)" "rename" "close" \
  "pthread_join (the wait for the commit thread)"; do
  name=${call%% *}
  printf '%-50s' "$call"
  for tool in fast exact; do
    awk -v log_line="${log_of[$tool]}" -v name="$name" -v k="$count" 'BEGIN {
      n = split(log_line, item, " ")
      for (i = 1; i <= n; i++) {
        split(item[i], kv, "="); split(kv[2], v, ":")
        if (kv[1] == name) printf " %12.3f", v[2] / 1e6 / k
      } }'
  done
  echo
done
if perf record -q -e cpu-clock -o "$bench_work/probe.data" true 2>/dev/null; then
  for tool in fast exact; do
    rm -rf "${bench_work:?}/$tool"
    mkdir -p "$bench_work/$tool"
    "${bench_pin[@]}" perf record -q -e cpu-clock -F 1000 -g -o "$bench_work/$tool.data" -- "$render" \
      --png "$tool" --jobs 1 --font "$font" --size "$points" --texture "$texture" --batch "$labels" \
      --output-dir "$bench_work/$tool" 2>/dev/null
    perf script -i "$bench_work/$tool.data" -F comm,tid,ip,sym,dso 2>/dev/null >"$bench_work/$tool.txt"
    echo
    echo "--png $tool --jobs 1: $(awk -v c="${cpu_of[$tool]}" -v k="$count" 'BEGIN { printf "%.3f", 1000 * c / k }') ms of processor time a label (the median round's)"
    /usr/bin/python3 "$top/bench/label_profile.py" flat "$bench_work/$tool.txt" "$count" \
      "$(awk -v c="${cpu_of[$tool]}" -v k="$count" 'BEGIN { print 1000 * c / k }')"
  done
else
  echo "perf cannot sample here: the processor time by stage is skipped"
fi

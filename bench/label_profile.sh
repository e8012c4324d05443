#!/usr/bin/env bash
# Where one label's time goes: one glimmet-render process drawing the 43-character
# pangram in DejaVu Sans at 48 points with the sample texture into a PNG file, --png fast
# and --png exact. Five looks at it, each printed as a table or a list:
#  1. wall time by stage: a timing shim (bench/label_profile_shim.c, LD_PRELOAD) stamps
#     the clock at main's start and return and around the first fontconfig call, and
#     times fontconfig's loading (the program opens it when a label first needs it) and
#     the library and system calls that mark the other stages; the launcher
#     (bench/label_profile.py) stamps the start and the reaping. /bin/true and --version
#     beside it give the cost of starting a process and of loading glimmet-render's
#     libraries. Medians of RUNS runs, the modes in turn, each also run without the shim.
#  2. processor time by stage: perf samples (cpu-clock, DWARF call chains) of RUNS
#     labels, each sample given the stage its call chain is in; chains the unwinder
#     loses in stripped libraries go by their innermost frame.
#  3. the dynamic loader's own statistics (LD_DEBUG=statistics).
#  4. system calls (strace -c -f) and the files opened, by kind.
#  5. the libraries loaded (ldd), those linked directly, and whether any that a
#     label with a BMP texture never needs is linked: JPEG, WebP, ICU, Qt.
# A measurement, not a test: nothing here passes or fails.
#
#   bench/label_profile.sh [BUILD_DIR] [RUNS]   (default: build/ and 40)
#   GLIMMET_BENCH_CORES=2,3 pins to those processors ("none": not pinned); by default
#   the two idlest of the second before the run.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-40}
text="The quick brown fox jumps over the lazy dog"
# shellcheck source=bench/bench_common.sh
. "$top/bench/bench_common.sh"

bench_install linux-perf strace gcc libc-dev-bin
cmake --build "$build" --target glimmet-render >/dev/null
render="$build/app/glimmet-render"

bench_work=$(mktemp -d)
trap 'rm -rf "$bench_work"' EXIT
cc -O2 -shared -fPIC -o "$bench_work/shim.so" "$top/bench/label_profile_shim.c" -ldl
label_args=(--font "DejaVu Sans" --size 48 --texture "$top/assets/line.bmp" -o "$bench_work/label.png" "$text")
python=/usr/bin/python3

bench_pick_cores
echo "one label: \"$text\" (${#text} characters), DejaVu Sans 48 pt, line.bmp, $(basename "$render") $("$render" --version | cut -d' ' -f2)"
echo "machine: $bench_load"
echo "  (measured from here on; how busy the rest of the machine was is printed at the end)"
echo "output folder on: $(df -T "$bench_work" | awk 'NR == 2 { print $2 " (" $1 ")" }')"

echo
echo "== 1. wall time by stage"
"${bench_pin[@]}" "$python" "$top/bench/label_profile.py" timeline "$bench_work/shim.so" "$runs" \
  "$bench_work/profile.log" "$render" "${label_args[@]}" >"$bench_work/timeline.txt"
grep -v '^cpu ' "$bench_work/timeline.txt"
read -r fast_cpu exact_cpu < <(sed -n 's/^cpu fast=\([^ ]*\) exact=\(.*\)$/\1 \2/p' "$bench_work/timeline.txt")
echo "(the shim's calls nest where one library calls another through its interface: FreeType's"
echo " glyph loads inside hb_shape count in both rows; close counts every caller's, fontconfig's too)"

echo
echo "== 2. processor time by stage (perf, cpu-clock samples; ms/label: the share of the unsampled user + system)"
if perf record -q -e cpu-clock -o "$bench_work/probe.data" true 2>/dev/null; then
  for mode in fast exact; do
    cpu_ms=$([ "$mode" = fast ] && echo "$fast_cpu" || echo "$exact_cpu")
    "${bench_pin[@]}" perf record -q -e cpu-clock -F 5000 --call-graph dwarf,32768 -o "$bench_work/$mode.data" -- \
      bash -c 'for ((i = 0; i < $1; i++)); do "${@:2}"; done' loop "$runs" "$render" --png "$mode" "${label_args[@]}" \
      2>/dev/null
    perf script -i "$bench_work/$mode.data" -F comm,tid,ip,sym,dso 2>/dev/null >"$bench_work/$mode.txt"
    echo "--png $mode: $cpu_ms ms of processor time a label"
    "$python" "$top/bench/label_profile.py" stages "$bench_work/$mode.txt" "$runs" "$cpu_ms"
    echo
  done
else
  echo "perf cannot sample here (perf_event_paranoid $(cat /proc/sys/kernel/perf_event_paranoid)): skipped"
fi

echo "== 3. the dynamic loader (LD_DEBUG=statistics, one --png fast label; cycles at the $(
  awk -F': ' '/^cpu MHz/ { printf "%.0f", $2; exit }' /proc/cpuinfo) MHz /proc/cpuinfo gives)"
mhz=$(awk -F': ' '/^cpu MHz/ { print $2; exit }' /proc/cpuinfo)
"${bench_pin[@]}" env LD_DEBUG=statistics "$render" --png fast "${label_args[@]}" 2>&1 |
  sed 's/^[[:space:]]*[0-9]*:[[:space:]]*//' | awk -v mhz="$mhz" '
    /cycles/ { c = $0; sub(/ cycles.*/, "", c); sub(/.*: */, "", c)
               printf "%-55s %10.3f ms\n", $0, c / mhz / 1000; next }
    /number of/ { print }'

echo
echo "== 4. system calls of one --png fast label (strace -c -f), and the files it opens"
"${bench_pin[@]}" strace -f -c -o "$bench_work/strace.txt" "$render" --png fast "${label_args[@]}"
awk 'NR <= 2 || /total/ || (NR > 2 && NR <= 14)' "$bench_work/strace.txt"
"${bench_pin[@]}" strace -f -e trace=openat,open -o "$bench_work/opens.txt" "$render" --png fast "${label_args[@]}"
grep -o '"[^"]*"' "$bench_work/opens.txt" | tr -d '"' | awk '
  /\.so/ { k = "shared libraries" } /fonts\.conf|conf\.d|\.conf$/ { k = "fontconfig configuration" }
  /fontconfig\/.*cache|\.cache-/ { k = "fontconfig caches" } /\.(ttf|otf|ttc|pfb)$/ { k = "font files" }
  /locale|gconv/ { k = "locale data" } /line\.bmp/ { k = "the texture" } /label/ { k = "the output" }
  /\.uuid$/ { k = "font folders'"'"' .uuid files (fontconfig)" } /fonts(\/[^.\/]*)*$|conf\.avail$/ { k = "folders (fontconfig)" }
  { if (k == "") k = "other: " $0; n[k]++; k = "" }
  END { for (k in n) printf "  %4d %s\n", n[k], k }' | sort -rn

echo
echo "== 5. libraries"
echo "loaded ($(ldd "$render" | grep -c '=>') besides the loader): $(ldd "$render" | awk '/=>/ { print $1 }' | paste -sd' ' -)"
echo "linked directly (NEEDED): $(readelf -d "$render" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | paste -sd' ' -)"
for lib in libjpeg libwebp libicu libQt; do
  if ldd "$render" | grep -q "$lib"; then
    echo "  $lib: LINKED (glimmet-render must not link it)"
  else
    echo "  $lib: not linked"
  fi
done
echo "not needed by a label with a BMP texture: libjpeg and libwebp (loaded for their textures), ICU (line breaking);"
echo "  libglib-2.0 and libpcre2-8 come in with HarfBuzz, libgraphite2 with HarfBuzz, libbrotli* with FreeType (WOFF2)"
awk -v t="$(grep '^exec' "$bench_work/timeline.txt" | awk '{ print $(NF - 3) }')" \
  -v v="$(grep '^exec' "$bench_work/timeline.txt" | awk '{ print $(NF - 2) }')" 'BEGIN {
  printf "start until main: /bin/true %.2f ms, glimmet-render %.2f ms: %.2f ms for its libraries and constructors\n", t, v, v - t }'
echo
echo "machine, $(bench_load_during)"

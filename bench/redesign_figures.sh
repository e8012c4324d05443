#!/usr/bin/env bash
# The figures the redesign (state as values, threads for --jobs) is judged by, for one
# build, as a Markdown table on standard output:
#   1. writable static objects in the project's own libraries that glimmet-render links
#      (from a Debug build beside BUILD_DIR, where the archives hold real objects, not
#      the whole-program optimiser's intermediate code), listed in a file;
#   2. the largest production source file and those over 900 lines;
#   3. FreeType glyph loads for one label (ltrace, and a counting LD_PRELOAD shim);
#   4. peak memory of one label of 50 lines of 100 characters at 64 points;
#   5. wall time of a 3,000-label batch with --jobs 1, 2 and 0, and the workers a
#      --jobs 0 batch starts when it may run on two processors only;
#   6. the medians of bench/'s Google Benchmark programs: the window's renderings per
#      keystroke and a batch's cost per label.
# It runs only the built programs and standard tools, so it measures any revision that
# builds build/app/glimmet-render and build/bench/, whatever its folders are called.
# A measurement, not a test: nothing here passes or fails. Progress goes to standard
# error; the table and the spread of every timing (a shared machine is noisy) to standard
# output.
#
#   bench/redesign_figures.sh BUILD_DIR [SOURCE_DIR]
#
# SOURCE_DIR defaults to the one BUILD_DIR was configured from. The Debug build goes to
# BUILD_DIR-debug (made when missing). FIGURES_CORES=LIST (a taskset list, e.g. 10-13)
# pins the single-process timings (--jobs 1 and 2, the benchmarks) to those processors;
# unset, nothing is pinned. FIGURES_RUNS (default 3) is the number of runs of each batch;
# FIGURES_REPETITIONS (default 5) the benchmarks' repetitions.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [SOURCE_DIR]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
if [ $# -eq 2 ]; then
  src=$(cd "$2" && pwd)
else
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
fi
debug="$build-debug"
runs=${FIGURES_RUNS:-3}
repetitions=${FIGURES_REPETITIONS:-5}
cores=${FIGURES_CORES:-}
jobs_build=6
render="$build/app/glimmet-render"
texture="$src/assets/line.bmp"
lists="$build/redesign-figures"
mkdir -p "$lists"

say() { echo "redesign_figures: $*" >&2; }

# The tools are the measurement's own needs; the programs never use them.
need=()
command -v ltrace >/dev/null || need+=(ltrace)
command -v strace >/dev/null || need+=(strace)
[ -x /usr/bin/time ] || need+=(time)
command -v nm >/dev/null || need+=(binutils)
command -v cc >/dev/null || need+=(gcc)
command -v taskset >/dev/null || need+=(util-linux)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q >/dev/null
  $sudo apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")

rows=()
row() { rows+=("| $1 | $2 | $3 |"); }

# median and spread of numbers, one a line: "MEDIAN MIN MAX SPREAD%" where the spread is
# (max - min) / median.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f %.0f\n", m, v[1], v[NR], (m > 0 ? 100 * (v[NR] - v[1]) / m : 0) }'
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
say "building $build (glimmet-render and the benchmarks)"
cmake --build "$build" -j "$jobs_build" --target glimmet-render >/dev/null
benches_built=yes
cmake --build "$build" -j "$jobs_build" --target glimmet_bench glimmet_texture_bench \
  >/dev/null 2>&1 || benches_built=no

# --- 1. Writable static objects --------------------------------------------------------
if [ ! -f "$debug/build.ninja" ]; then
  say "configuring the Debug build in $debug"
  cmake -S "$src" -B "$debug" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLIMMET_TESTS=OFF \
    -DGLIMMET_BENCH=OFF >/dev/null
fi
say "building glimmet-render in $debug"
cmake --build "$debug" -j "$jobs_build" --target glimmet-render >/dev/null
# The archives on glimmet-render's link line that the build made itself: the project's
# own libraries. Qt, the toolkit library (glimmet-render links none of it, and would be
# left out if it did) and every third-party library come from outside the build folder
# or as shared libraries, so they are not among them.
libraries=()
for token in $(ninja -C "$debug" -t commands app/glimmet-render | tail -n 1); do
  case "$token" in
    *.a) ;;
    *) continue ;;
  esac
  case "$token" in /*) path=$token ;; *) path="$debug/$token" ;; esac
  case "$path" in "$debug"/*) ;; *) continue ;; esac
  case "$(basename "$path")" in *toolkit*) continue ;; esac
  [ -f "$path" ] && libraries+=("$path")
done
# What counts: a symbol nm puts in a writable section, .data or .bss ("d", "D", "b",
# "B"), or .tdata/.tbss, or a GNU-unique or weak object there ("u", "V": the
# function-local statics of inline functions, static members of templates); never one in
# .rodata ("r", "R"). The System V listing names each symbol's section, which decides for
# the unique and weak kinds whose letter does not say. Left out as not program state:
#  - vtables, VTTs and typeinfo (the compiler's, .data.rel.ro);
#  - "guard variable for X": the compiler's flag that X was initialised, counted as X;
#  - std::__ioinit, the object <iostream> puts in every file that includes it;
#  - __tls_guard (the flag that a file's thread-local objects were made) and DW.ref.*
#    (the exception handler's pointer to the personality routine or a typeinfo);
#  - the compiler's local labels (.L...), GCOV and sanitizer counters.
# A symbol in .data.rel.ro (a constant table of pointers, read-only once relocated) is
# written nowhere, so it is counted apart from the rest, not as state. A symbol defined in
# several objects (an inline function's static, a global) is one object after linking:
# counted once; a file's own (static or in an anonymous namespace) is counted in each.
statics_list="$lists/writable-statics.txt"
: >"$work/statics"
for lib in "${libraries[@]}"; do
  nm -C --defined-only --format=sysv "$lib" 2>/dev/null |
    awk -F'|' -v lib="$(basename "$lib")" '
      /^Symbols from / { member = $0; sub(/^Symbols from .*\[/, "", member); sub(/\]:$/, "", member); next }
      NF < 7 { next }
      {
        name = $1; gsub(/^ +| +$/, "", name)
        class = $3; gsub(/ /, "", class)
        section = $7; gsub(/ /, "", section)
        if (class !~ /^[bBdDuVv]$/) next
        if (section !~ /^\.(data|bss|tdata|tbss)/) next
        if (name ~ /^(vtable for|construction vtable for|VTT for|typeinfo for|typeinfo name for) /) next
        if (name ~ /^guard variable for /) next
        if (name ~ /^(std::__ioinit|__tls_guard)$/ || name ~ /^(DW\.ref\.|\.L)/) next
        if (name ~ /^__(gcov|asan|ubsan|sancov)/) next
        kind = (section ~ /^\.data\.rel\.ro/) ? "relro" : "state"
        # A local symbol (b, d) belongs to its file; a global one is one object.
        key = (class ~ /^[bd]$/) ? lib ":" member ":" name : name
        printf "%s\t%s\t%s\t%s:%s\t%s\t%s\n", kind, class, section, lib, member, name, key
      }' >>"$work/statics"
done
# One line per object: kind, nm letter, section, where (the first archive member that
# defines it), name.
sort -t$'\t' -k6,6 -u "$work/statics" | sort -t$'\t' -k1,1 -k4,4 -k5,5 | cut -f1-5 \
  >"$work/statics.unique"
statics_state=$(awk -F'\t' '$1 == "state"' "$work/statics.unique" | grep -c '' || true)
statics_relro=$(awk -F'\t' '$1 == "relro"' "$work/statics.unique" | grep -c '' || true)
statics_local=$(awk -F'\t' '$1 == "state" { n = $5; gsub(/\(anonymous namespace\)/, "", n); if (n ~ /\)::/) print }' \
  "$work/statics.unique" | grep -c '' || true)
statics_anon=$(awk -F'\t' '$1 == "state" && $5 ~ /^\(anonymous namespace\)::/' "$work/statics.unique" | grep -c '' || true)
{
  echo "# Writable static objects in the project's libraries that glimmet-render links"
  echo "# (Debug build $debug; nm -C --defined-only --format=sysv)."
  echo "# Libraries: $(for l in "${libraries[@]}"; do basename "$l"; done | tr '\n' ' ')"
  echo "# Columns: kind (state = writable data or bss; relro = .data.rel.ro, a constant"
  echo "# table of pointers, not counted as state), nm letter, section, archive:member, name."
  cat "$work/statics.unique"
} >"$statics_list"
row "writable static objects in glimmet-render's own libraries (Debug, nm b/B/d/D/u/V in .data/.bss)" \
  "**$statics_state**" \
  "$statics_local function-local, $statics_anon in anonymous namespaces; $statics_relro more in .data.rel.ro (constant pointer tables, nm d) not counted: $((statics_state + statics_relro)) by the nm letter alone; list: $statics_list"

# --- 2. Source file sizes --------------------------------------------------------------
say "counting source lines in $src"
(cd "$src" && find . \( -name '.*' -a ! -name . \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print |
  sed 's|^\./||' | grep -Ev '^(tests|bench|fuzz|build[^/]*)/' | while read -r f; do
    printf '%s %s\n' "$(grep -c '' "$f")" "$f"
  done) | sort -k1,1nr -k2 >"$work/sizes"
read -r largest_lines largest_file < <(head -n 1 "$work/sizes")
over=$(awk '$1 > 900 { printf "%s%s (%d)", sep, $2, $1; sep = ", " }' "$work/sizes")
over_count=$(awk '$1 > 900' "$work/sizes" | grep -c '' || true)
files_count=$(grep -c '' "$work/sizes")
row "largest production source file (lines)" "**$largest_lines** ($largest_file)" \
  "of $files_count *.cpp/*.h files outside tests/, bench/, fuzz/, build*/"
row "production files over 900 lines" "**$over_count**" "${over:-none}"

# --- 3. FreeType glyph loads for one label ---------------------------------------------
say "counting FT_Load_Glyph calls"
pangram="The quick brown fox jumps over the lazy dog"
label_args=(--texture "$texture" --font "DejaVu Sans" --size 48 -o "$work/label.png" "$pangram")
# ltrace counts the calls that go through a PLT entry, the program's and its libraries'
# (FreeType's own FT_Get_Advance, which hb-ft asks for advances, calls FT_Load_Glyph too).
ltrace_count=$(ltrace -c -e FT_Load_Glyph "$render" "${label_args[@]}" 2>&1 >/dev/null |
  awk '$NF == "FT_Load_Glyph" { n += $(NF - 1) } END { print n + 0 }') || ltrace_count="?"
# The shim counts the same calls by the object they came from, and still counts them
# where ltrace sees none (a program linked so that its PLT is bypassed).
cat >"$work/ft_count.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*LoadGlyph)(void*, unsigned, int);
enum { MaxCallers = 16 };
static struct { void* base; const char* name; long calls; } callers[MaxCallers];

int FT_Load_Glyph(void* face, unsigned glyph, int flags) {
  static LoadGlyph next;
  if (!next) next = (LoadGlyph)dlsym(RTLD_NEXT, "FT_Load_Glyph");
  Dl_info info = {0};
  dladdr(__builtin_return_address(0), &info);
  for (int i = 0; i < MaxCallers; ++i) {
    if (callers[i].base == info.dli_fbase || !callers[i].base) {
      callers[i].base = info.dli_fbase;
      callers[i].name = info.dli_fname;
      ++callers[i].calls;
      break;
    }
  }
  return next(face, glyph, flags);
}

__attribute__((destructor)) static void Report(void) {
  const char* out = getenv("FT_COUNT_FILE");
  FILE* f = out ? fopen(out, "a") : NULL;
  if (!f) return;
  for (int i = 0; i < MaxCallers && callers[i].base; ++i) {
    const char* slash = strrchr(callers[i].name ? callers[i].name : "", '/');
    fprintf(f, "%ld %s\n", callers[i].calls, slash ? slash + 1 : "?");
  }
  fclose(f);
}
EOF
shim_total="?"
shim_detail=""
if cc -shared -fPIC -O2 -o "$work/ft_count.so" "$work/ft_count.c" -ldl 2>"$work/cc.log"; then
  FT_COUNT_FILE="$work/ft_count.txt" LD_PRELOAD="$work/ft_count.so" "$render" "${label_args[@]}"
  if [ -s "$work/ft_count.txt" ]; then
    shim_total=$(awk '{ n += $1 } END { print n }' "$work/ft_count.txt")
    shim_detail=$(awk '{ printf "%s%s %s", sep, $2, $1; sep = ", " }' "$work/ft_count.txt")
  else
    shim_total=0
  fi
fi
row "FT_Load_Glyph calls, one label (43 characters, DejaVu Sans 48)" \
  "**$ltrace_count** (ltrace -c)" \
  "LD_PRELOAD shim: $shim_total, by caller: $shim_detail"

# --- 4. Peak memory of one large label -------------------------------------------------
say "measuring the peak memory of a 50 x 100 label"
line=$(printf '%s. %s. %s. ' "$pangram" "$pangram" "$pangram" | cut -c1-100)
text=$line
for _ in $(seq 2 50); do text+=$'\n'$line; done
for _ in $(seq "$runs"); do
  /usr/bin/time -v -o "$work/time-v" "$render" --texture "$texture" --size 64 \
    -o "$work/big.png" "$text"
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time-v"
done >"$work/rss"
read -r rss_kb rss_min rss_max rss_spread < <(stats <"$work/rss")
read -r width height < <(od -An -tu1 -j16 -N8 "$work/big.png" |
  awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
picture=$((width * height * 4))
row "peak memory (max RSS), one label: 50 lines x 100 characters, Arial 64, line.bmp" \
  "**$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f MB", k * 1024 / 1e6 }')** ($(printf '%.0f' "$rss_kb") KiB)" \
  "median of $runs, spread $rss_spread %; picture $width x $height x 4 = $picture bytes ($(awk -v b="$picture" 'BEGIN { printf "%.1f MB", b / 1e6 }')), RSS / picture = $(awk -v k="$rss_kb" -v b="$picture" 'BEGIN { printf "%.2f", k * 1024 / b }')"

# --- 5. A 3,000-label batch ------------------------------------------------------------
say "timing a 3,000-label batch"
labels="$work/labels.txt"
for _ in $(seq 50); do cat "$src/bench/sentences.txt"; done | head -n 3000 >"$labels"
batch() {  # JOBS [command prefix...]
  local jobs=$1
  shift
  rm -rf "$work/out"
  "$@" "$render" --texture "$texture" --batch "$labels" --output-dir "$work/out" --jobs "$jobs"
}
for jobs in 1 2 0; do
  prefix=()
  [ "$jobs" != 0 ] && prefix=("${pin[@]}")
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    batch "$jobs" "${prefix[@]}"
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
  done >"$work/batch-$jobs"
  files=$(find "$work/out" -name '*.png' | grep -c '' || true)
  read -r median low high spread < <(stats <"$work/batch-$jobs")
  where=""
  [ "$jobs" != 0 ] && [ -n "$cores" ] && where=", pinned to processors $cores"
  row "3,000-label batch, --jobs $jobs, wall time" "**$median s**" \
    "median of $runs ($low-$high s, spread $spread %)$where; $files files; sentences.txt repeated, Arial 64, line.bmp, --png exact"
done
# The workers of a --jobs 0 batch allowed two processors: every task it creates, as the
# kernel sees it (strace -ff writes one file per task), told apart by CLONE_THREAD; and
# the most tasks alive at once, sampled from /proc while the batch runs without strace.
say "counting the workers of --jobs 0 on two processors"
mkdir -p "$work/trace"
rm -rf "$work/out"
strace -qq -ff -o "$work/trace/t" -e trace=clone,clone3,fork,vfork \
  taskset -c 0,1 "$render" --texture "$texture" --batch "$labels" --output-dir "$work/out" --jobs 0
created=$(find "$work/trace" -type f -exec cat {} + | grep -E '^(clone|clone3|fork|vfork)\(' | grep -Ev '= -1|= \?' || true)
threads=$(grep -c 'CLONE_THREAD' <<<"$created" || true)
processes=$(grep -v 'CLONE_THREAD' <<<"$created" | grep -c . || true)
rm -rf "$work/out"
taskset -c 0,1 "$render" --texture "$texture" --batch "$labels" --output-dir "$work/out" --jobs 0 &
main=$!
peak_tasks=0
peak_processes=0
while kill -0 "$main" 2>/dev/null; do
  # The batch's processes: the main one and its children (the workers, if processes).
  pids="$main $(ps -o pid= --ppid "$main" 2>/dev/null | tr '\n' ' ' || true)"
  tasks=0
  procs=0
  for p in $pids; do
    n=$(ls "/proc/$p/task" 2>/dev/null | grep -c . || true)
    [ "$n" -gt 0 ] && procs=$((procs + 1))
    tasks=$((tasks + n))
  done
  [ "$tasks" -gt "$peak_tasks" ] && peak_tasks=$tasks
  [ "$procs" -gt "$peak_processes" ] && peak_processes=$procs
  sleep 0.02
done
wait "$main"
row "workers of --jobs 0 under taskset -c 0,1" \
  "**$processes processes, $threads threads** created" \
  "strace -ff, by CLONE_THREAD; at most $peak_tasks tasks alive at once in $peak_processes processes (/proc, sampled every 20 ms); $(nproc --all) processors online, 2 allowed"

# --- 6. bench/'s Google Benchmark medians ----------------------------------------------
# Each median row as "name, real, cpu, counters" (tab-separated), the counters followed
# by the coefficient of variation of the real time over the repetitions.
medians() {
  awk '$1 ~ /_cv$/ { name = $1; sub(/_cv$/, "", name); cv[name] = $2 " " $3 }
    $1 ~ /_median$/ {
      name = $1; sub(/_median$/, "", name)
      order[++n] = name
      real[name] = $2 " " $3; cpu[name] = $4 " " $5
      extra = ""
      for (i = 7; i <= NF; ++i) extra = extra (extra == "" ? "" : " ") $i
      counters[name] = extra
    }
    END {
      for (i = 1; i <= n; ++i) {
        k = order[i]
        printf "%s\t%s\t%s\t%s%s\n", k, real[k], cpu[k], counters[k],
          (k in cv) ? (counters[k] == "" ? "" : "; ") "cv " cv[k] : ""
      }
    }'
}
bench_args=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
  --benchmark_color=false)
if [ "$benches_built" = yes ]; then
  say "running glimmet_bench"
  QT_QPA_PLATFORM=offscreen "${pin[@]}" "$build/bench/glimmet_bench" "${bench_args[@]}" \
    >"$work/bench.txt" 2>"$work/bench.err" || true
  while IFS=$'\t' read -r name real cpu extra; do
    row "window: $name (median of $repetitions)" "**$real**" "processor $cpu${extra:+; $extra}"
  done < <(medians <"$work/bench.txt")
  say "running glimmet_texture_bench's batch benchmarks"
  "${pin[@]}" "$build/bench/glimmet_texture_bench" "${bench_args[@]}" \
    --benchmark_filter='BM_Label' >"$work/texture.txt" 2>"$work/texture.err" || true
  while IFS=$'\t' read -r name real cpu extra; do
    row "batch: $name (median of $repetitions)" "**$real**" "processor $cpu${extra:+; $extra}"
  done < <(medians <"$work/texture.txt")
else
  row "bench/ programs" "not built" "cmake --build $build --target glimmet_bench glimmet_texture_bench failed"
fi

load_end=$(cut -d' ' -f1-3 /proc/loadavg)
echo "## Redesign figures: $(git -C "$src" log -1 --format='%h %s' 2>/dev/null || echo "$src")"
echo
echo "Build $build, sources $src, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc --all) processors."
echo "Load average (1, 5, 15 min) at the start $load_start, at the end $load_end:"
echo "a shared machine; each timing's spread (max - min over median) says how noisy it was."
echo
echo "| figure | value | how / notes |"
echo "|---|---|---|"
printf '%s\n' "${rows[@]}"

# Shared by bench/per_label.sh, bench/batch_vs_pillow.sh and bench/label_profile.sh
# (sourced, never run): the tools they install, the cores they pin to, and how a stretch
# of work is timed. The machine is shared, so every measurement is pinned to two cores
# that were the least busy a moment before it started and is taken in interleaved
# rounds, so that a busy spell falls on every tool alike.

# Installs the Debian packages given that are missing (the benchmarks' own needs; the
# program never uses them).
bench_install() {
  local need=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
  done
  [ ${#need[@]} -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
}

# Prints the idle share (percent) of each processor between two snapshots of the
# processor lines of /proc/stat, one "cpu idle" line each.
bench_idle_between() {
  paste <(echo "$1") <(echo "$2") | awk '{
    n = (NF - 2) / 2; t0 = t1 = 0
    for (i = 2; i <= n + 1; i++) t0 += $i
    for (i = n + 3; i <= NF; i++) t1 += $i
    idle0 = $5 + $6; idle1 = $(n + 6) + $(n + 7)
    printf "%s %.0f\n", substr($1, 4), (t1 > t0 ? 100 * (idle1 - idle0) / (t1 - t0) : 100) }'
}
bench_cpu_stat() { grep '^cpu[0-9]' /proc/stat; }

# Sets bench_cores to the two processors idlest over a second (or GLIMMET_BENCH_CORES
# when set, "none" for no pinning), bench_pin to the taskset prefix for them, and
# bench_load to a line that says how busy the machine was then; takes the snapshot
# bench_load_during measures from.
bench_pick_cores() {
  local before idle
  before=$(bench_cpu_stat)
  sleep 1
  idle=$(bench_idle_between "$before" "$(bench_cpu_stat)")
  bench_cores=${GLIMMET_BENCH_CORES:-$(echo "$idle" | sort -k2,2nr | head -n 2 | awk '{print $1}' |
    sort -n | paste -sd, -)}
  bench_pin=()
  [ "$bench_cores" = none ] || bench_pin=(taskset -c "$bench_cores")
  bench_load="load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors; idle over 1 s before: $(
    echo "$idle" | awk '{ s += $2; if (min == "" || $2 < min) min = $2 } END {
      printf "%.0f %% on average, %.0f %% on the busiest", s / NR, min }'); pinned to: $bench_cores"
  bench_run_start=$(bench_cpu_stat)
}

# Prints how idle the processors not pinned to were since bench_pick_cores (the
# others' load, which shares caches, memory and, when the machine is over-full, the
# pinned processors themselves), and the pinned ones.
bench_load_during() {
  bench_idle_between "$bench_run_start" "$(bench_cpu_stat)" |
    awk -v pinned=",$bench_cores," -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '{
      if (index(pinned, "," $1 ",")) { p += $2; np++ } else { o += $2; no++ } }
    END { printf "during the run: the other processors %.0f %% idle on average", no ? o / no : 0
          if (np) printf ", the pinned ones %.0f %%", p / np
          printf "; load average %s\n", load }'
}

# Runs a command pinned; sets wall (seconds) and cpu (user + system seconds of it and
# every child it waited for), as the shell's own time keyword gives them, to the
# millisecond (GNU time rounds to ten).
bench_time() {
  local TIMEFORMAT='%3R %3U %3S' real user system
  { time "${bench_pin[@]}" "$@" 2>&3; } 3>&2 2>"$bench_work/time"
  read -r real user system < <(tail -n 1 "$bench_work/time")
  wall=$real
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')
}

# The smallest of the numbers given.
bench_min() { printf '%s\n' "$@" | sort -g | head -n 1; }

# The median of the numbers given.
bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

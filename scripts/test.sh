#!/usr/bin/env bash
# Builds Glimmet and runs every test:
#   1. installs what is missing and builds (scripts/setup.sh);
#   2. builds again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
#      suite (the packaging tests aside: they test files, not code);
#   3. builds the libFuzzer targets with clang and runs each for a bounded half minute on
#      its seed corpus;
#   4. runs the whole suite on the optimised build; its summary is the last line.
# GLIMMET_FUZZ_SECONDS changes the fuzzing time per target (0 skips it).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
jobs=$(nproc)

bash scripts/setup.sh

echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLIMMET_SANITIZE=ON \
  -DGLIMMET_BENCH=OFF > /dev/null
cmake --build build-asan
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -E '^install_'

seconds=${GLIMMET_FUZZ_SECONDS:-30}
if [ "$seconds" -gt 0 ]; then
  echo "== fuzzing, ${seconds}s a target"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGLIMMET_FUZZ=ON -DGLIMMET_SANITIZE=ON -DGLIMMET_TESTS=OFF -DGLIMMET_BENCH=OFF > /dev/null
  cmake --build build-fuzz --target glimmet_fuzzers
  for target in build-fuzz/fuzz/*_fuzz; do
    name=$(basename "$target" _fuzz)
    corpus=$(mktemp -d)
    "$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$corpus/" "$corpus" "fuzz/seeds/$name" 2>&1 | tail -n 12
    rm -rf "$corpus"
  done
fi

echo "== the suite"
ctest --test-dir build --output-on-failure -j "$jobs"

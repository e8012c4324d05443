#!/usr/bin/env bash
# Builds Glimmet and runs every test:
#   1. installs what is missing and builds (scripts/setup.sh);
#   2. copies the sources into build-asan/, a folder only its owner may enter (as a home
#      folder is by default), builds that copy with AddressSanitizer and
#      UndefinedBehaviorSanitizer and runs the suite there (the packaging tests aside:
#      they test files, not code);
#   3. builds the libFuzzer targets with clang and runs each for a bounded 20 seconds on
#      its seed corpus, as many at once as there are processors;
#   4. runs the suite on the optimised build under a fontconfig file that adds the faces a
#      desktop has beyond setup's (Noto, Noto CJK, URW base 35), unpacked from their
#      Debian packages into build/extra-fonts/ and never installed;
#   5. runs the whole suite on the optimised build; its summary is the last line.
# GLIMMET_FUZZ_SECONDS changes the fuzzing time per target (0 skips it).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
jobs=$(nproc)

# The sanitizers of Debian 12's GCC and clang cannot always place their shadow memory
# where the kernel randomizes addresses with more bits than Debian's 28 (Ubuntu's kernels
# from 23.10 have vm.mmap_rnd_bits = 32, and a container shares its host's kernel): there
# about one sanitized program in five dies as it starts. The sanitized runs (and the
# sanitized build, which runs each test program to list its tests) go without address
# randomization where the kernel allows a process that (a container's seccomp rules may
# not).
unrandomized=()
if setarch "$(uname -m)" -R true 2>/dev/null; then unrandomized=(setarch "$(uname -m)" -R); fi

bash scripts/setup.sh

# Copies the sources (what git would track: no build folders, no working files) into an
# empty folder. The files keep their times, so a copy made anew rebuilds only what changed.
CopySources() {
  rm -rf "$1"
  mkdir -p "$1"
  tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./run \
    --exclude='./fuzz/corpus-*' --exclude=./fuzz/artifacts -cf - . | tar -C "$1" -xf -
}

# Writes build/extra-fonts/fonts.conf: the system's configuration, then the faces and
# the configuration files of fonts-noto-core, fonts-noto-cjk and fonts-urw-base35,
# downloaded and unpacked once.
extra_fonts=$top/build/extra-fonts
# TEXT as XML character data: a folder's name may hold "&" or "<".
XmlText() {
  local s=${1//'&'/'&amp;'}
  s=${s//'<'/'&lt;'}
  printf '%s' "${s//'>'/'&gt;'}"
}
WriteExtraFontsConfig() {
  local dir=$extra_fonts deb link present xml
  local packages=(fonts-noto-core fonts-noto-cjk fonts-urw-base35) package
  # A package not downloaded yet is not unpacked yet either.
  for package in "${packages[@]}"; do
    present=("$dir/debs/${package}_"*.deb)
    [ -e "${present[0]}" ] || rm -f "$dir/unpacked"
  done
  bash scripts/fetch_debs.sh "$dir/debs" "${packages[@]}"
  if [ ! -f "$dir/unpacked" ]; then
    rm -rf "$dir/root" "$dir/conf.d" "$dir/cache"
    mkdir -p "$dir/conf.d"
    for deb in "$dir/debs"/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
    # The packages enable their rules by links into /etc/fonts/conf.d; the same links
    # here name the unpacked files.
    for link in "$dir/root/etc/fonts/conf.d"/*.conf; do
      ln -s "$dir/root/usr/share/fontconfig/conf.avail/$(basename "$(readlink "$link")")" \
        "$dir/conf.d/$(basename "$link")"
    done
    touch "$dir/unpacked"
  fi
  mkdir -p "$dir/cache"
  xml=$(XmlText "$dir")
  cat > "$dir/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir>$xml/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$xml/root/usr/share/fonts</dir>
  <include>$xml/conf.d</include>
</fontconfig>
CONF
  # Cached once here rather than scanned by every test that starts.
  FONTCONFIG_FILE="$dir/fonts.conf" fc-cache "$dir/root/usr/share/fonts"
}

echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer, from a private folder"
private=$top/build-asan
# A build-asan/ of the sources themselves, from before the private copy, goes.
[ -f "$private/CMakeCache.txt" ] && rm -rf "$private"
mkdir -p "$private"
chmod 700 "$private"
CopySources "$private/glimmet"
# The faces setup unpacks for the ink tests, which the tests find beside the sources.
mkdir -p "$private/glimmet/build/extra-fonts"
cp "$top"/build/extra-fonts/*.ttf "$private/glimmet/build/extra-fonts/"
cmake -S "$private/glimmet" -B "$private/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DGLIMMET_SANITIZE=ON -DGLIMMET_BENCH=OFF > /dev/null
"${unrandomized[@]}" cmake --build "$private/build"
# The sanitizers part their options at spaces and colons unless a value is quoted, with
# either quote; the suppressions' path is quoted with one it does not hold.
suppressions=$private/glimmet/tests/lsan.supp
quote="'"
[[ $suppressions == *"'"* ]] && quote='"'
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$quote$suppressions$quote:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  "${unrandomized[@]}" ctest --test-dir "$private/build" --output-on-failure -j "$jobs" -E '^install_'

# Fuzzes one target for seconds on its seeds, in a corpus folder of its own, and prints
# the end of its report in one piece (its whole report when it fails); an input that
# failed is kept in fuzz/artifacts/.
FuzzTarget() {
  local target=$1 seconds=$2 name corpus report status=0
  name=$(basename "$target" _fuzz)
  corpus=$(mktemp -d)
  report=$("$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$corpus/" "$corpus" "fuzz/seeds/$name" 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    printf '%s: %s\n' "$name" "$(grep -E '^Done [0-9]+ runs' <<<"$report")"
  else
    mkdir -p fuzz/artifacts
    find "$corpus" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
      -o -name 'oom-*' \) -exec cp {} fuzz/artifacts/ \;
    printf '%s failed:\n%s\n' "$name" "$report"
  fi
  rm -rf "$corpus"
  return "$status"
}

seconds=${GLIMMET_FUZZ_SECONDS:-20}
if [ "$seconds" -gt 0 ]; then
  echo "== fuzzing, ${seconds}s a target, $jobs at a time"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGLIMMET_FUZZ=ON -DGLIMMET_SANITIZE=ON -DGLIMMET_TESTS=OFF -DGLIMMET_BENCH=OFF > /dev/null
  cmake --build build-fuzz --target glimmet_fuzzers
  export -f FuzzTarget
  printf '%s\n' build-fuzz/fuzz/*_fuzz |
    "${unrandomized[@]}" xargs -P "$jobs" -I '{}' bash -c 'FuzzTarget "$1" "$2"' fuzz '{}' "$seconds"
fi

echo "== the suite with the faces of a desktop beyond setup's"
WriteExtraFontsConfig
FONTCONFIG_FILE=$extra_fonts/fonts.conf ctest --test-dir build --output-on-failure -j "$jobs" -E '^install_'

echo "== the suite"
ctest --test-dir build --output-on-failure -j "$jobs"

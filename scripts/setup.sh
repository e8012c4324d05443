#!/usr/bin/env bash
# Installs the Debian packages Glimmet builds and tests with (only those missing),
# then configures and builds the project into build/.
#   scripts/setup.sh            packages + release build with tests
#   scripts/setup.sh --no-build packages only
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libpng-dev zlib1g-dev
  qt6-base-dev
  libfontconfig-dev libfreetype-dev libharfbuzz-dev
  libx11-dev
  fonts-liberation fonts-dejavu-core
  libgtest-dev xvfb xdotool x11-utils
  libbenchmark-dev
  clang libfuzzer-14-dev libclang-rt-14-dev
  dpkg-dev file desktop-file-utils libglib2.0-bin
  # release: manual pages, their checks, AppStream, the package check, the completion
  lintian appstream man-db help2man bash-completion
  # glimmet-render's further texture formats (JPEG, WebP; PNG reads through libpng)
  libjpeg62-turbo-dev libwebp-dev
  # the Unicode Bidirectional Algorithm for mixed lines
  libfribidi-dev
  # fallback faces the layout tests draw from: Chinese, Japanese and Korean
  fonts-droid-fallback
  # colour emoji (CBDT bitmaps) for the colour-glyph tests
  fonts-noto-color-emoji
  # the locale sources from which a test makes the Serbian locale
  locales
  # hb-shape: HarfBuzz's own shaping of a face, against which the feature tests check
  libharfbuzz-bin
)

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = "--no-build" ] && exit 0

cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build"

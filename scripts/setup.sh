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
  # links the test programs: each links in under a second where ld takes several
  lld
  dpkg-dev file desktop-file-utils libglib2.0-bin
  # release: manual pages, their checks, AppStream, the package check, the completion
  lintian appstream man-db help2man bash-completion
  # glimmet-render's further texture formats (JPEG, WebP; PNG reads through libpng)
  libjpeg62-turbo-dev libwebp-dev
  # glimmet-render's fast and small PNG encodings (--png fast|small)
  libdeflate-dev
  # the Unicode Bidirectional Algorithm for mixed lines
  libfribidi-dev
  # the Unicode line breaking rules and grapheme clusters, for lines that fit a width
  libicu-dev
  # fallback faces the layout tests draw from: Chinese, Japanese and Korean
  fonts-droid-fallback
  # colour emoji (CBDT bitmaps) for the colour-glyph tests
  fonts-noto-color-emoji
  # the locale sources from which a test makes the Serbian locale
  locales
  # fc-cache: the test command caches the extra faces it adds once for all its tests
  fontconfig
  # hb-shape: HarfBuzz's own shaping of a face, against which the feature tests check
  libharfbuzz-bin
  # strace: the batch test that counts a batch's syncs
  strace
  # GNU parallel: the test of a batch shared among its processes
  parallel
  # pango-view: the desktop's own layout of a line, whose faces the fallback test checks
  pango1.0-tools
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

# Faces the ink tests draw Thai, Myanmar and Tibetan stacks, an italic "f", Malayalam and
# Telugu viramas and Arabic from, which no package above has: unpacked from
# fonts-noto-core into the build folder, never installed system-wide. The package is kept
# in build/extra-fonts/debs, where the test command keeps its others.
extra="$top/build/extra-fonts"
extra_faces=(NotoSansThai-Regular.ttf NotoSansMyanmar-Regular.ttf NotoSerifTibetan-Regular.ttf
  NotoSans-Italic.ttf NotoSansMalayalam-Regular.ttf NotoSansTelugu-Regular.ttf
  NotoNaskhArabic-Regular.ttf)
if [ ! -f "$extra/${extra_faces[-1]}" ]; then
  bash "$top/scripts/fetch_debs.sh" "$extra/debs" fonts-noto-core
  unpack=$(mktemp -d)
  debs=("$extra/debs/fonts-noto-core_"*.deb)
  dpkg-deb -x "${debs[0]}" "$unpack"
  for f in "${extra_faces[@]}"; do cp "$unpack/usr/share/fonts/truetype/noto/$f" "$extra/"; done
  rm -rf "$unpack"
fi

[ "${1:-}" = "--no-build" ] && exit 0

cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build"

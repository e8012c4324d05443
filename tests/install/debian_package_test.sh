#!/bin/sh
# Builds the Debian package with CPack into a temporary folder and checks what it holds
# and what it depends on.
#   debian_package_test.sh BUILD_FOLDER APP_ID
set -eu
build=$1
id=$2
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! cpack -G DEB -B "$tmp" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack failed" >&2
  exit 1
fi
set -- "$tmp"/glimmet_*.deb
[ "$#" -eq 1 ] && [ -f "$1" ] || { echo "FAIL: expected one glimmet_*.deb, got: $*" >&2; exit 1; }
deb=$1

dpkg-deb -c "$deb" | awk '{ print $6 }' >"$tmp/contents"
for path in \
  ./usr/bin/glimmet \
  ./usr/libexec/glimmet/glimmet-desktop \
  "./usr/share/applications/$id.desktop" \
  ./usr/share/icons/hicolor/scalable/apps/glimmet.svg \
  ./usr/share/icons/hicolor/64x64/apps/glimmet.png \
  ./usr/share/glimmet/line.bmp
do
  grep -qxF "$path" "$tmp/contents" || fail "the package lacks $path"
done

# The entry installed by the package names the launcher where the package puts it.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/applications/$id.desktop" >"$tmp/entry"
grep -qxF 'Exec="/usr/libexec/glimmet/glimmet-desktop"' "$tmp/entry" \
  || fail "the packaged entry's Exec is $(grep '^Exec=' "$tmp/entry")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = glimmet ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Version)" ] || fail "no Version"
depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty"
for package in libqt6widgets6 libpng16-16; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$package\( \|$\)" \
    || fail "Depends lacks $package: $depends"
done
printf '%s %s\n' "$depends" "$(field Recommends)" | grep -q 'fonts-liberation' \
  || fail "neither Depends nor Recommends names fonts-liberation"

[ "$failures" -eq 0 ] || exit 1
echo "Debian package: all checks passed"

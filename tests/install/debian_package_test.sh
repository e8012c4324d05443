#!/bin/sh
# Builds the Debian package with CPack into a temporary folder and checks what it holds,
# what it depends on, its copyright file and changelog, and that lintian reports no error
# and no warning on it.
#   debian_package_test.sh BUILD_FOLDER SOURCE_FOLDER APP_ID
set -eu
. "$(dirname "$0")/release_support.sh"
build=$1
source=$2
id=$3
version=$(project_version "$source")

# Built under a umask that keeps every new file to its owner: the package's modes must not
# depend on the umask of whoever builds it.
if ! (umask 077 && cpack -G DEB -B "$tmp" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1); then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack failed" >&2
  exit 1
fi
# CPack finds the staged files by a glob of its folder's name: a name with brackets gave
# an empty package, one with a star a CPack that never ended. Such a folder is refused
# with the reason.
odd="$tmp/packages [1]"
mkdir -p "$odd"
if timeout 120 cpack -G DEB -B "$odd" --config "$build/CPackConfig.cmake" >"$tmp/odd.log" 2>&1; then
  fail "cpack made a package in a folder named with brackets: $(ls "$odd")"
fi
grep -qF "CPack cannot make the package in" "$tmp/odd.log" || fail "cpack gave no reason: $(cat "$tmp/odd.log")"
set -- "$tmp"/glimmet_*.deb
[ "$#" -eq 1 ] && [ -f "$1" ] || { echo "FAIL: expected one glimmet_*.deb, got: $*" >&2; exit 1; }
deb=$1

dpkg-deb -c "$deb" | awk '{ print $6 }' >"$tmp/contents"
# Debian's policy: folders 0755, files 0644, programs 0755.
dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ { print $1, $6 }' \
  >"$tmp/odd-modes"
[ ! -s "$tmp/odd-modes" ] || fail "entries with modes Debian's policy does not give: $(cat "$tmp/odd-modes")"
for path in \
  ./usr/bin/glimmet \
  ./usr/bin/glimmet-render \
  ./usr/libexec/glimmet/glimmet-desktop \
  "./usr/share/applications/$id.desktop" \
  ./usr/share/icons/hicolor/scalable/apps/glimmet.svg \
  ./usr/share/icons/hicolor/64x64/apps/glimmet.png \
  ./usr/share/glimmet/line.bmp \
  ./usr/share/man/man1/glimmet.1.gz \
  ./usr/share/man/man1/glimmet-render.1.gz \
  "./usr/share/metainfo/$id.metainfo.xml" \
  ./usr/share/bash-completion/completions/glimmet-render \
  ./usr/share/doc/glimmet/copyright \
  ./usr/share/doc/glimmet/changelog.gz
do
  grep -qxF "$path" "$tmp/contents" || fail "the package lacks $path"
done

# The entry installed by the package names the launcher where the package puts it.
packaged() { dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "$1"; }
packaged "./usr/share/applications/$id.desktop" >"$tmp/entry"
grep -qxF 'Exec="/usr/libexec/glimmet/glimmet-desktop"' "$tmp/entry" \
  || fail "the packaged entry's Exec is $(grep '^Exec=' "$tmp/entry")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = glimmet ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty"
for package in libqt6widgets6 libpng16-16 libdeflate0 libjpeg62-turbo libwebp7 libicu72; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$package\( \|$\)" \
    || fail "Depends lacks $package: $depends"
done
for fonts in fonts-liberation fonts-dejavu-core fonts-droid-fallback fonts-noto-color-emoji; do
  printf '%s, %s\n' "$depends" "$(field Recommends)" | tr ',' '\n' | grep -q "^ *$fonts\( \|$\)" \
    || fail "neither Depends nor Recommends names $fonts"
done

# --- the changelog, read by dpkg's own parser -------------------------------------------
packaged ./usr/share/doc/glimmet/changelog.gz | gzip -dc >"$tmp/changelog" || fail "changelog.gz is no gzip file"
entry() { dpkg-parsechangelog -l "$tmp/changelog" -S "$1" 2>/dev/null; }
[ "$(entry Source)" = glimmet ] || fail "the changelog's package is '$(entry Source)'"
[ "$(entry Version)" = "$version" ] || fail "the changelog's newest version is '$(entry Version)', not $version"
# The newest entry of CHANGELOG.md: its date and its items.
sed -n '/^## /{p;q}' "$source/CHANGELOG.md" >"$tmp/heading"
newest_date=$(sed -n 's/.*(\([0-9-]*\))$/\1/p' "$tmp/heading")
items=$(sed -n '/^## /,$p' "$source/CHANGELOG.md" | sed '1d;/^## /,$d' | grep -c '^- ' || true)
changelog_date=$(date -u -d "$(entry Date)" +%F 2>/dev/null || echo "'$(entry Date)'")
[ "$changelog_date" = "$newest_date" ] || fail "the changelog's date is $changelog_date, CHANGELOG.md's $newest_date"
entries=$(entry Changes | grep -c '^ *\* ' || true)
[ "$entries" -eq "$items" ] && [ "$items" -gt 0 ] \
  || fail "the changelog's newest entry has $entries items, CHANGELOG.md's $items"

# --- the copyright file, machine-readable (DEP-5) ---------------------------------------
packaged ./usr/share/doc/glimmet/copyright >"$tmp/copyright"
# Paragraphs are separated by empty lines; continuation lines start with a space. The
# first paragraph names the format; each Files paragraph has a Copyright and a License;
# every licence a Files paragraph names has a paragraph of its own with the full text.
awk '
  function close_paragraph() {
    if (n == 1 && field["Format"] != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
      problem = problem " the first paragraph has no DEP-5 Format;"
    if ("Files" in field && !(("Copyright" in field) && ("License" in field)))
      problem = problem " a Files paragraph lacks Copyright or License;"
    if ("Files" in field) used[field["License"]] = 1
    else if ("License" in field && lines > 0) text[field["License"]] = 1
    delete field; lines = 0; open = 0
  }
  /^$/ { if (open) close_paragraph(); next }
  /^[ \t]/ { if (!open) problem = problem " a continuation line starts a paragraph;"; lines++; next }
  /^[A-Za-z-]+: */ { if (!open) { n++; open = 1 }; key = $0; sub(/:.*/, "", key); value = $0
                     sub(/^[^:]*: */, "", value); field[key] = value; next }
  { problem = problem " line " NR " is no field;" }
  END {
    if (open) close_paragraph()
    for (l in used) if (!(l in text)) problem = problem " no text for licence " l ";"
    if (!("MIT" in used)) problem = problem " nothing is under MIT;"
    if (problem != "") { print problem; exit 1 }
  }' "$tmp/copyright" >"$tmp/dep5" || fail "copyright is not DEP-5:$(cat "$tmp/dep5")"
# The MIT text, in the paragraph that starts with "License: MIT", is LICENSE's, below its
# copyright line.
awk 'start && /^$/ { exit } start { sub(/^ /, ""); sub(/^\.$/, ""); print }
     /^License: MIT$/ && previous == "" { start = 1 } { previous = $0 }' "$tmp/copyright" >"$tmp/mit"
sed '1,/^Copyright (c)/d' "$source/LICENSE" | sed '1{/^$/d}' >"$tmp/license"
cmp -s "$tmp/mit" "$tmp/license" || fail "the MIT text in copyright is not LICENSE's"

# --- lintian ------------------------------------------------------------------------------
# Errors and warnings fail; pedantic and informational tags are listed here only.
lintian_code=0
lintian --pedantic --display-info "$deb" >"$tmp/lintian.log" 2>"$tmp/lintian.err" || lintian_code=$?
if [ "$lintian_code" -ne 0 ] || grep -q '^[EW]: ' "$tmp/lintian.log"; then
  cat "$tmp/lintian.log" "$tmp/lintian.err" >&2
  fail "lintian reported errors or warnings (exit $lintian_code)"
fi
grep '^[IPX]: ' "$tmp/lintian.log" | sed 's/^/lintian, left as it is: /' || true

finish "Debian package"

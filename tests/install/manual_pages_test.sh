#!/bin/sh
# Installs the build into a temporary prefix and reads the installed manual pages as man
# does: found through MANPATH, formatted without a single warning at 80 columns, headed
# with the project's version, glimmet-render(1) listing every option that the installed
# program's --help lists, glimmet(1) naming its files and its messages.
#   manual_pages_test.sh BUILD_FOLDER SOURCE_FOLDER
set -eu
# The tools read the pages in a UTF-8 locale of their own, whatever the person running the
# tests has set (a locale that is not installed makes man and lexgrog complain).
export LC_ALL=C.UTF-8
. "$(dirname "$0")/release_support.sh"
version=$(project_version "$2")
prefix=$tmp/prefix
install_build "$1" "$prefix"

for name in glimmet glimmet-render; do
  page=$(MANPATH="$prefix/share/man" man -w "$name" 2>/dev/null) || page=""
  [ "$page" = "$prefix/share/man/man1/$name.1.gz" ] || { fail "man finds '$page' for $name"; continue; }
  # groff's warnings (bad requests, lines it cannot break or adjust, characters the
  # terminal lacks) go to standard error: none in a UTF-8 locale, none in plain ASCII.
  for locale in C.UTF-8 C; do
    if ! LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" >"$tmp/$name.$locale.txt" \
      2>"$tmp/$name.err" || [ -s "$tmp/$name.err" ]; then
      cat "$tmp/$name.err" >&2
      fail "man --warnings complained about $name(1) in the $locale locale"
    fi
  done
  # The title line: name, section, date, source, manual.
  gzip -dc "$page" | grep '^\.TH ' | grep -qF "$version" || fail "$name(1) does not carry version $version"
  lexgrog "$page" | grep -q ": \"$name - ." || fail "$name(1) has no whatis entry: $(lexgrog "$page")"
  # The text as a reader sees it, without the formatting.
  col -b <"$tmp/$name.C.UTF-8.txt" >"$tmp/$name.plain"
done

# Every option of the installed program's --help, described in its page's OPTIONS.
"$prefix/bin/glimmet-render" --help | sed -n 's/^  \(-[^ ]*\)\(, \(--[^ ]*\)\)\{0,1\}.*/\1 \3/p' | tr ' ' '\n' \
  | sed '/^$/d' >"$tmp/options"
[ "$(wc -l <"$tmp/options")" -ge 10 ] || fail "too few options read from --help: $(tr '\n' ' ' <"$tmp/options")"
sed -n '/^OPTIONS/,/^[A-Z]/p' "$tmp/glimmet-render.plain" >"$tmp/options-section"
while read -r option; do
  grep -qE -- "^ +$option( |,|$)" "$tmp/options-section" || fail "glimmet-render(1) does not describe $option"
done <"$tmp/options"
for section in SYNOPSIS DESCRIPTION OPTIONS "BATCH FILES" "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "$section" "$tmp/glimmet-render.plain" || fail "glimmet-render(1) has no $section"
done

for text in glimmet.ini line.bmp "font happens" "image happens" "save happens" "Can't load" "Can't save"; do
  grep -qF "$text" "$tmp/glimmet.plain" || fail "glimmet(1) does not mention $text"
done
for section in SYNOPSIS DESCRIPTION FILES DIAGNOSTICS "EXIT STATUS" "SEE ALSO"; do
  grep -qx "$section" "$tmp/glimmet.plain" || fail "glimmet(1) has no $section"
done

finish "manual pages"

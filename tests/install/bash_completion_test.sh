#!/bin/sh
# Installs the build into ~/.local of a temporary home, as the README suggests, and
# completes glimmet-render command lines in a bash child as an interactive shell would:
# bash-completion finds the installed file on its own (in the user's data folder), then the
# completion function is called with COMP_WORDS and COMP_CWORD set, in a folder with a
# file and a subfolder. The options it must complete are those glimmet-render declares, as
# the option list program prints them (each option's names, a tab, its value word).
#   bash_completion_test.sh BUILD_FOLDER OPTION_LIST_PROGRAM
set -eu
. "$(dirname "$0")/release_support.sh"
"$2" >"$tmp/declared" || stop "$2 failed"
[ "$(wc -l <"$tmp/declared")" -ge 10 ] || stop "too few options declared: $(tr '\n' ' ' <"$tmp/declared")"
# bash-completion 2.11 splits the home folder's path at spaces when it looks for the user's
# completions, so with a temporary folder whose path holds one (TMPDIR) the home is made
# where the path has none.
home=$tmp/home
case $tmp in
  *[[:space:]]*)
    home=$(mktemp -d /tmp/glimmet-home.XXXXXX)
    trap 'rm -rf -- "$tmp" "$home"' EXIT
    ;;
esac
prefix=$home/.local
install_build "$1" "$prefix"
mkdir -p "$tmp/work/sub folder"
: >"$tmp/work/wood.bmp"

# Prints the completions of the words given (the last one is being completed), one a line.
complete_line() {
  (cd -- "$tmp/work" && env -u XDG_DATA_HOME -u BASH_COMPLETION_USER_DIR HOME="$home" \
    XDG_DATA_DIRS=/nonexistent PATH="$prefix/bin:$PATH" bash --norc --noprofile -c '
    . /usr/share/bash-completion/bash_completion
    __load_completion glimmet-render || { echo "no completion found" >&2; exit 1; }
    function=$(complete -p glimmet-render | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    [ -n "$function" ] || { echo "no completion function for glimmet-render" >&2; exit 1; }
    # bash splits the line at "=" too (COMP_WORDBREAKS).
    COMP_WORDS=()
    for word in "$@"; do
      case $word in
        --*=*) COMP_WORDS+=("${word%%=*}" = "${word#*=}") ;;
        *) COMP_WORDS+=("$word") ;;
      esac
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "$function" glimmet-render "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' completion "$@")
}

# expect WORDS... : COMPLETIONS...: exactly these completions, in any order.
expect() {
  words=""
  while [ "$1" != : ]; do words="$words '$1'"; shift; done
  shift
  printf '%s\n' "$@" | sed '/^$/d' | sort >"$tmp/expected"
  eval "complete_line $words" >"$tmp/got" 2>"$tmp/err" || fail "[$words]: $(cat "$tmp/err")"
  sed -i '/^$/d' "$tmp/got"
  cmp -s "$tmp/got" "$tmp/expected" || fail "[$words] offered: $(tr '\n' ' ' <"$tmp/got") expected: $*"
}

# Every declared option, from a bare "--", and after each what its value word says: file
# names for FILE, folder names for DIR, each choice of "a|b|c", nothing after a flag or
# for a value that is the user's to type (a mode's words are checked below). Then the
# options that take a file or a folder offer those (also after "="), a mode its words, a
# size or a face name offers nothing, and after "--" every word is the text.
newline='
'
blanks=$(printf ' \t\nx') blanks=${blanks%x}
check_completions() {
  complete_line glimmet-render -- >"$tmp/options" || fail "completing -- failed"
  complete_line glimmet-render - >"$tmp/all-options" || fail "completing - failed"
  tab=$(printf '\t')
  while IFS=$tab read -r names word; do
    for option in $names; do
      case $option in
        --*) typed=-- offered=$tmp/options ;;
        *) typed=- offered=$tmp/all-options ;;
      esac
      grep -qx -- "$option" "$offered" || fail "completing $typed does not offer $option: $(tr '\n' ' ' <"$offered")"
      case $word in
        FILE) expect glimmet-render "$option" "" : "sub folder" wood.bmp ;;
        DIR) expect glimmet-render "$option" "" : "sub folder" ;;
        MODE) ;;
        *'|'*) expect glimmet-render "$option" "" : $(printf '%s' "$word" | tr '|' ' ') ;;
        FONT) ;;
        *) expect glimmet-render "$option" "" : ;;
      esac
    done
  done <"$tmp/declared"
  expect glimmet-render --te : --texture --texture-offset --texture-scale
  expect glimmet-render --output : --output --output-dir
  expect glimmet-render --texture "" : "sub folder" wood.bmp
  expect glimmet-render --texture=w : wood.bmp
  expect glimmet-render -o w : wood.bmp
  expect glimmet-render --batch "" : "sub folder" wood.bmp
  expect glimmet-render --output-dir "" : "sub folder"
  expect glimmet-render --size "" :
  # The families --list-fonts prints, before each line's ": Style", escaped as bash's
  # printf %q escapes them (a space as "\ "); one a line, so they are split at newlines.
  "$prefix/bin/glimmet-render" --list-fonts | sed 's/: [^:]*$//' | sort -u |
    bash -c 'while IFS= read -r f; do printf "%q\n" "$f"; done' >"$tmp/families"
  grep -qx 'DejaVu\\ Sans' "$tmp/families" || fail "--list-fonts lists no DejaVu Sans: $(tr '\n' ' ' <"$tmp/families")"
  IFS=$newline
  expect glimmet-render --font "" : $(cat "$tmp/families")
  expect glimmet-render --font 'DejaVu\ S' : $(grep '^DejaVu\\ S' "$tmp/families")
  expect glimmet-render --font=DejaVu : $(grep '^DejaVu' "$tmp/families")
  expect glimmet-render --strict --font "" : $(cat "$tmp/families")
  IFS=$blanks
  expect glimmet-render --font 'Not\ A\ Family' :
  expect glimmet-render --fit "" :
  expect glimmet-render --wrap "" :
  expect glimmet-render --outline-texture "" : "sub folder" wood.bmp
  expect glimmet-render --align "" : left center right start end justify
  expect glimmet-render --align=j : justify
  expect glimmet-render --align=c : center
  expect glimmet-render --outline "" :
  expect glimmet-render --shadow "" :
  expect glimmet-render --escapes "" :
  # The modes of --emoji, as its help names them.
  expect glimmet-render --emoji "" : colour texture
  expect glimmet-render --emoji=t : texture
  # The encodings of --png; a colour, a pattern after --list-fonts and a font offer nothing.
  expect glimmet-render --png "" : exact fast small
  expect glimmet-render --png=s : small
  expect glimmet-render --fill "" :
  expect glimmet-render --list-fonts "" :
  expect glimmet-render -- -- :
  expect glimmet-render -- --te :
  expect glimmet-render Hello "" :
}

check_completions
# Once more in a Turkish locale, where the ranges A-Z and a-z of a pattern leave out "I"
# and "i": the options whose value is a FILE, a SIZE or a DIR were not offered there.
mkdir -p "$tmp/locales"
if localedef -i tr_TR -f UTF-8 "$tmp/locales/tr_TR.UTF-8" 2>"$tmp/localedef.err"; then
  export LOCPATH="$tmp/locales" LC_ALL=tr_TR.UTF-8
  check_completions
  unset LOCPATH LC_ALL
else
  fail "localedef could not make the Turkish locale: $(cat "$tmp/localedef.err")"
fi

finish "bash completion"

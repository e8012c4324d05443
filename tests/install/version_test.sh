#!/bin/sh
# glimmet-render --version prints the program's name and the project's version and exits
# 0, and --help lists the option.
#   version_test.sh SOURCE_FOLDER PROGRAM
set -eu
. "$(dirname "$0")/release_support.sh"
version=$(project_version "$1")
program=$2
[ -n "$version" ] || stop "no project version in $1/CMakeLists.txt"

code=0
"$program" --version >"$tmp/out" 2>"$tmp/err" || code=$?
[ "$code" -eq 0 ] || fail "--version exited with $code"
printf 'glimmet-render %s\n' "$version" >"$tmp/expected"
cmp -s "$tmp/out" "$tmp/expected" || fail "--version printed '$(cat "$tmp/out")', expected 'glimmet-render $version'"
[ ! -s "$tmp/err" ] || fail "--version wrote to standard error: $(cat "$tmp/err")"

"$program" --help >"$tmp/help" 2>&1 || fail "--help failed"
grep -q '^ *--version ' "$tmp/help" || fail "--help does not list --version"

finish "glimmet-render --version"

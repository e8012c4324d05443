# Sourced by the release tests: a temporary folder removed at the end, failures counted,
# and the project's version read from the top-level CMakeLists.txt.
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
stop() { echo "FAIL: $*" >&2; exit 1; }
finish() {
  [ "$failures" -eq 0 ] || exit 1
  echo "$*: all checks passed"
}

# The version in "project(Glimmet VERSION x.y.z ...)", read here rather than from anything
# the build made of it.
project_version() {
  sed -n 's/^project(Glimmet VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$1/CMakeLists.txt"
}

# Installs the build (folder $1) into the prefix $2.
install_build() {
  cmake --install "$1" --prefix "$2" >"$tmp/install.log" 2>&1 || {
    cat "$tmp/install.log" >&2
    stop "cmake --install failed"
  }
}

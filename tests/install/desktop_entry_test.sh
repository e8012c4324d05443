#!/bin/sh
# Installs the build into a temporary prefix whose path holds a space, validates the menu
# entry and its icon, and runs the real installed launcher with the installed program
# swapped for a stand-in that records where and as what it was started, then exits.
#   desktop_entry_test.sh BUILD_FOLDER APP_ID
set -eu
build=$1
id=$2
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
prefix="$tmp/pre fix"
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
stop() { echo "FAIL: $*" >&2; exit 1; }

if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  stop "cmake --install failed"
fi

# --- the menu entry -------------------------------------------------------------------
entry=$prefix/share/applications/$id.desktop
[ -f "$entry" ] || stop "no menu entry at $entry"
# Errors fail the validator; warnings only print, and count as failures here too.
if ! desktop-file-validate "$entry" >"$tmp/validate.log" 2>&1 || [ -s "$tmp/validate.log" ]; then
  cat "$tmp/validate.log" >&2
  fail "desktop-file-validate complained"
fi

value() { sed -n "s/^$1=//p" "$entry"; }
expect_value() {
  [ "$(value "$1")" = "$2" ] || fail "$1 is '$(value "$1")', expected '$2'"
}
expect_value Type Application
expect_value Name Glimmet
expect_value Terminal false
expect_value Categories "Graphics;"
[ -n "$(value Comment)" ] || fail "no Comment"
# The entry's name is the application id, not the program's: a desktop shell matches the
# window to it by the window's class, which Qt takes from the program's file name.
expect_value StartupWMClass glimmet

icon=$(value Icon)
[ -n "$icon" ] || fail "no Icon"
svg=$prefix/share/icons/hicolor/scalable/apps/$icon.svg
png=$prefix/share/icons/hicolor/64x64/apps/$icon.png
grep -q '<svg' "$svg" 2>/dev/null || fail "no scalable icon '$icon' at $svg"
# A PNG signature, then IHDR's width and height as 32-bit big-endian numbers.
[ "$(od -An -tx1 -N8 "$png" 2>/dev/null | tr -d ' \n')" = 89504e470d0a1a0a ] \
  || fail "no PNG icon '$icon' at $png"
[ "$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | tr -s ' \n' ' ')" = " 0 0 0 64 0 0 0 64 " ] \
  || fail "the PNG icon is not 64 x 64"

# Exec is the launcher's absolute path as one quoted argument (this prefix needs no
# backslash escapes inside the quotes).
exec_value=$(value Exec)
case $exec_value in
  \"*\") launcher=${exec_value#\"}; launcher=${launcher%\"} ;;
  *) launcher=""; fail "Exec is not one quoted path: $exec_value" ;;
esac
case $launcher in
  *\\*) fail "unexpected escapes in Exec: $exec_value" ;;
  "$prefix"/*) ;;
  *) fail "Exec names something outside the prefix: $exec_value" ;;
esac
[ -n "$launcher" ] && [ -x "$launcher" ] || stop "Exec names no installed launcher: $exec_value"

# --- the programs ---------------------------------------------------------------------
program=$prefix/bin/glimmet
sample=$prefix/share/glimmet/line.bmp
# The command itself is the program, not a wrapper, so a shell start keeps its folder.
[ "$(od -An -c -N4 "$program" | tr -d ' \n')" = 177ELF ] || fail "bin/glimmet is not the built program"
[ "$(od -An -c -N2 "$sample" | tr -d ' \n')" = BM ] || stop "no sample texture at $sample"
cp -- "$sample" "$tmp/sample.bmp"

cat >"$program" <<'STANDIN'
#!/bin/sh
{ readlink -f -- "$0"; pwd -P; } >"$GLIMMET_TEST_RECORD.part"
mv -- "$GLIMMET_TEST_RECORD.part" "$GLIMMET_TEST_RECORD"
STANDIN
chmod +x "$program"
expected_program=$(readlink -f -- "$program")

# Runs the launcher in a clean environment: HOME, then XDG_DATA_HOME unless "-", then the
# launcher's path (the installed one unless given), from the folder $tmp/start.
run_launcher() {
  rm -f -- "$tmp/record"
  mkdir -p -- "$tmp/start"
  if [ "$2" = - ]; then
    (cd -- "$tmp/start" && env -i PATH="$PATH" HOME="$1" GLIMMET_TEST_RECORD="$tmp/record" "${3:-$launcher}")
  else
    (cd -- "$tmp/start" && env -i PATH="$PATH" HOME="$1" XDG_DATA_HOME="$2" \
      GLIMMET_TEST_RECORD="$tmp/record" "${3:-$launcher}")
  fi || fail "launcher exited with $?"
}

# The launcher ran the installed program in FOLDER.
expect_started_in() {
  [ -f "$tmp/record" ] || { fail "$2: the program was not started"; return; }
  [ "$(sed -n 1p "$tmp/record")" = "$expected_program" ] \
    || fail "$2: started '$(sed -n 1p "$tmp/record")', not the installed program"
  [ "$(sed -n 2p "$tmp/record")" = "$(cd -- "$1" && pwd -P)" ] \
    || fail "$2: working folder '$(sed -n 2p "$tmp/record")', expected $1"
}

# First start with XDG_DATA_HOME set: the folder is made there with the sample in it.
name="XDG_DATA_HOME set"
data="$tmp/data home"
run_launcher "$tmp/home one" "$data"
expect_started_in "$data/glimmet" "$name"
cmp -s "$data/glimmet/line.bmp" "$tmp/sample.bmp" || fail "$name: line.bmp is not the sample"
[ ! -e "$tmp/home one" ] || fail "$name: the home folder was written to"

# A desktop shell's own reading of the entry (GLib's) starts the launcher from Exec.
name="started from the entry"
rm -f -- "$tmp/record"
(cd -- "$tmp/start" && env -i PATH="$PATH" HOME="$tmp/home gio" XDG_DATA_HOME= \
  GLIMMET_TEST_RECORD="$tmp/record" gio launch "$entry") || fail "$name: gio launch failed"
tries=0
while [ ! -e "$tmp/record" ] && [ "$tries" -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
expect_started_in "$tmp/home gio/.local/share/glimmet" "$name"

# The user's own files stay as they are on a later start.
name="later start"
printf 'mine' >"$data/glimmet/line.bmp"
printf '[Settings]\r\n' >"$data/glimmet/glimmet.ini"
run_launcher "$tmp/home one" "$data"
expect_started_in "$data/glimmet" "$name"
[ "$(cat "$data/glimmet/line.bmp")" = mine ] || fail "$name: the user's line.bmp was replaced"
[ -f "$data/glimmet/glimmet.ini" ] || fail "$name: glimmet.ini is gone"

# Unset, empty and relative XDG_DATA_HOME all mean ~/.local/share.
for case in "-" "" "relative/data"; do
  name="XDG_DATA_HOME '$case'"
  home="$tmp/home $$ ${#case}"
  run_launcher "$home" "$case"
  expect_started_in "$home/.local/share/glimmet" "$name"
  cmp -s "$home/.local/share/glimmet/line.bmp" "$tmp/sample.bmp" || fail "$name: no sample copied"
  [ ! -e "$tmp/start/relative" ] || fail "$name: a relative XDG_DATA_HOME was used"
done

# A dangling link named line.bmp is the user's: neither replaced nor written through.
name="dangling link"
mkdir -p -- "$tmp/linked/glimmet"
ln -s "$tmp/nowhere.bmp" "$tmp/linked/glimmet/line.bmp"
run_launcher "$tmp/home one" "$tmp/linked"
expect_started_in "$tmp/linked/glimmet" "$name"
[ -L "$tmp/linked/glimmet/line.bmp" ] && [ ! -e "$tmp/nowhere.bmp" ] || fail "$name: the link was followed or replaced"

# Started through a link elsewhere, the launcher still finds its own install.
name="launcher behind a link"
mkdir -p -- "$tmp/link dir"
ln -s "$launcher" "$tmp/link dir/glimmet-desktop"
run_launcher "$tmp/home one" "$tmp/via link" "$tmp/link dir/glimmet-desktop"
expect_started_in "$tmp/via link/glimmet" "$name"
cmp -s "$tmp/via link/glimmet/line.bmp" "$tmp/sample.bmp" || fail "$name: no sample copied"

# With the sample gone the program still starts, and no partial copy is left behind.
name="no sample installed"
rm -f -- "$sample"
run_launcher "$tmp/home one" "$tmp/no sample"
expect_started_in "$tmp/no sample/glimmet" "$name"
[ -z "$(ls -A "$tmp/no sample/glimmet")" ] || fail "$name: the folder is not empty: $(ls -A "$tmp/no sample/glimmet")"

[ "$failures" -eq 0 ] || exit 1
echo "desktop entry, icons and launcher: all checks passed"

#!/bin/sh
# Installs the build into a temporary root's usr/ and validates its AppStream metadata
# as software centres read it: appstreamcli, pedantic and offline, reports nothing, on the
# file alone and on the tree (the metainfo's launchable names the installed menu entry);
# the newest release is the project's version, dated as CHANGELOG.md's newest entry.
#   appstream_test.sh BUILD_FOLDER SOURCE_FOLDER APP_ID
set -eu
. "$(dirname "$0")/release_support.sh"
version=$(project_version "$2")
id=$3
root=$tmp/root
install_build "$1" "$root/usr"
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
[ -f "$metainfo" ] || stop "no metadata at $metainfo"

# A success prints one line, "✔ Validation was successful."; every issue, pedantic ones
# included, is a line of its own before it.
validate() {
  if ! appstreamcli "$@" >"$tmp/validate.log" 2>&1 || [ "$(grep -c . "$tmp/validate.log")" -ne 1 ]; then
    cat "$tmp/validate.log" >&2
    fail "appstreamcli $1 reported issues"
  fi
}
validate validate --pedantic --no-net "$metainfo"
validate validate-tree --pedantic --no-net "$root"

# The id, the launchable entry and the newest release, read with the file's own tags.
grep -qF "<id>$id</id>" "$metainfo" || fail "the component id is not $id"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
  || fail "the launchable is not $id.desktop"
[ -f "$root/usr/share/applications/$id.desktop" ] || fail "no menu entry $id.desktop installed"
release=$(grep -m1 '<release ' "$metainfo")
dated=$(sed -n 's/^## \([^ ]*\) (\([0-9-]*\))$/\1 \2/p' "$2/CHANGELOG.md" | head -n1)
case $release in
  *"version=\"$version\""*"date=\"${dated#* }\""*) ;;
  *) fail "the newest release is '$release', expected version $version of ${dated#* }" ;;
esac
[ "${dated% *}" = "$version" ] || fail "CHANGELOG.md's newest entry is ${dated% *}, not $version"

finish "AppStream metadata"

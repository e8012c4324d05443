#!/usr/bin/env bash
# Downloads the Debian package of each name given into a folder, unless the folder holds
# one of that name already; nothing is installed. Used for the extra faces the tests
# unpack into build/extra-fonts/.
#   fetch_debs.sh FOLDER PACKAGE...
set -euo pipefail
folder=$1
shift
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
mkdir -p "$folder"
for package in "$@"; do
  # The folder's name is quoted, so that brackets or stars in it are taken as they are.
  present=("$folder/${package}_"*.deb)
  [ -e "${present[0]}" ] && continue
  # Into a folder of its own first, so that a download cut short leaves nothing behind.
  download=$(mktemp -d)
  if ! (cd "$download" && apt-get download -q "$package"); then
    $sudo apt-get update -q
    (cd "$download" && apt-get download -q "$package")
  fi
  mv "$download"/*.deb "$folder/"
  rmdir "$download"
done

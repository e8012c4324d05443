#!/usr/bin/env bash
# Builds Glimmet and starts it in run/, a working folder outside the tracked files that
# holds the sample texture "line.bmp" and where "glimmet.ini" is kept between runs.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh"
if [ -z "${DISPLAY:-}" ]; then
  echo "Glimmet needs a display: no X server is set in DISPLAY, so the window cannot open." >&2
  echo "Without one, build/app/glimmet-render makes the same pictures (see --help)." >&2
  exit 1
fi
mkdir -p "$top/run"
[ -e "$top/run/line.bmp" ] || cp "$top/assets/line.bmp" "$top/run/line.bmp"
cd "$top/run"
exec "$top/build/app/glimmet"

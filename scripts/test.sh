#!/usr/bin/env bash
# Builds Glimmet and runs every test: installs what is missing, builds, runs the suite.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"

#!/usr/bin/env bash
# Runs the main job of the toolkit, a nonrigid registration, on a real image pair.
set -euo pipefail
build_dir=${1:-build}

if [ ! -x "$build_dir/apps/bendreg" ]; then
  echo "The nonrigid registration program bendreg is not built yet; there is no demo to run." >&2
  exit 1
fi

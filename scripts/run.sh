#!/usr/bin/env bash
# Installs what is missing, builds Lumenwick for this desktop and starts it.
# Without a display there is nothing to show it on: the demo runs instead
# (virtual camera, a chord, a private Xvfb) and writes a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
# The camera questions are Japanese or in the user's language; SDL's message
# box needs a UTF-8 locale to draw them.
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: there is no display here, so this runs the demo instead: the real program with a"
  echo "run.sh: virtual camera and a chord on a private Xvfb display, saved as a screenshot."
  exec bash scripts/demo.sh "$@"
fi

cmake --preset desktop
cmake --build --preset desktop -j "$(nproc)" --target lumenwick
exec build/desktop/platform/desktop/lumenwick

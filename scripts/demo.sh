#!/usr/bin/env bash
# The demo for a machine without a camera (or without a display): starts the
# real lumenwick against the test suite's virtual camera and a chord, on
# a private Xvfb display when there is no display, answers the camera box and
# writes a screenshot of what Lumenwick shows.
#   scripts/demo.sh [SCREENSHOT.png]     (default: lumenwick-demo.png)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
shot=${1:-lumenwick-demo.png}

cmake --preset desktop
cmake --build --preset desktop -j "$(nproc)" --target lumenwick lumenwick_vcam
PYTHONDONTWRITEBYTECODE=1 python3 demo/demo.py --program build/desktop/platform/desktop/lumenwick \
  --plugins build/desktop/tests/e2e/gst-plugins --output "$shot"

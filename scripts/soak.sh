#!/usr/bin/env bash
# The soak: the real program for ten minutes under the end-to-end rig (camera,
# tone, resizes, full-screen toggles, bursts of a held-still process), judged
# from outside for memory growth and lost sound buffers. Not part of
# scripts/test.sh. SOAK_MINUTES shortens or lengthens it; SOAK_BUILD_DIR runs
# it over another build with debug information instead of the desktop preset.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run test
export LANG=C.UTF-8 PYTHONDONTWRITEBYTECODE=1
build=${SOAK_BUILD_DIR:-build/desktop}
if [ -z "${SOAK_BUILD_DIR:-}" ]; then
  cmake --preset desktop
fi
cmake --build "$build" -j "$(nproc)" --target lumenwick lumenwick_vcam
exec python3 tests/e2e/desktop/test_soak.py --minutes "${SOAK_MINUTES:-10}" \
  --program "$build/platform/desktop/lumenwick" --plugins "$build/tests/e2e/gst-plugins" "$@"

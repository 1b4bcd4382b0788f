#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the desktop build (unit and end-to-end), the sanitizer builds (ASan + UBSan
# over the unit tests and over one end-to-end run of the program, TSan over
# those with real threads, a minute of libFuzzer), the Windows cross build
# (unit and end-to-end under Wine, the zip download among them), the Debian
# package installed and run in a fresh Debian 12 chroot, and a short
# benchmark smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
bash scripts/setup.sh run test
export CMAKE_BUILD_PARALLEL_LEVEL=$(nproc)
export LANG=C.UTF-8

step() { printf '\n== %s (at %d s)\n' "$*" $(( $(date +%s) - started )); }
# Each configuration is a workflow preset of CMakePresets.json: configure,
# build, test.
workflow() { cmake --workflow --preset "$1"; }

step "desktop build and tests"
workflow desktop

step "sanitizer build and unit tests"
workflow asan

step "thread sanitizer build and the tests that run real threads"
# Without address randomisation: GCC 12's TSan cannot map its shadow on
# kernels with many randomised mmap bits.
setarch "$(uname -m)" -R cmake --workflow --preset tsan

step "fuzzing what a camera can hand us (a minute, the targets side by side)"
workflow fuzz

step "the desktop program under the sanitizers, end to end"
workflow desktop-asan

step "Windows cross build and tests under Wine"
workflow windows

step "packages: the .deb in a fresh Debian 12 chroot, the Windows zip"
bash scripts/package.sh

step "benchmark smoke run"
workflow bench
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.01
done
python3 bench/desktop_cpu.py --seconds 3 --rounds 1 --program build/desktop/platform/desktop/lumenwick \
  --plugins build/desktop/tests/e2e/gst-plugins
python3 bench/sound_delay.py --bursts 3 --ffmpeg --program build/desktop/platform/desktop/lumenwick \
  --plugins build/desktop/tests/e2e/gst-plugins
echo "all tests passed in $(( $(date +%s) - started )) s"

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
bash scripts/setup.sh run test
jobs=$(nproc)
export LANG=C.UTF-8

step() { printf '\n== %s\n' "$*"; }

step "desktop build and tests"
cmake --preset desktop
cmake --build --preset desktop -j "$jobs"
ctest --preset desktop

step "sanitizer build and unit tests"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan

step "thread sanitizer build and the tests that run real threads"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
# Without address randomisation: GCC 12's TSan cannot map its shadow on
# kernels with many randomised mmap bits.
setarch "$(uname -m)" -R ctest --preset tsan

step "fuzzing what a camera can hand us (60 s)"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz

step "the desktop program under the sanitizers, end to end"
cmake --preset desktop-asan
cmake --build --preset desktop-asan -j "$jobs"
ctest --preset desktop-asan

step "Windows cross build and tests under Wine"
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows

step "packages: the .deb in a fresh Debian 12 chroot, the Windows zip"
bash scripts/package.sh

step "benchmark smoke run"
cmake --preset bench
cmake --build --preset bench -j "$jobs"
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.01
done
python3 bench/desktop_cpu.py --seconds 5 --program build/desktop/platform/desktop/lumenwick \
  --plugins build/desktop/tests/e2e/gst-plugins
python3 bench/sound_delay.py --bursts 3 --program build/desktop/platform/desktop/lumenwick \
  --plugins build/desktop/tests/e2e/gst-plugins
echo "all tests passed"

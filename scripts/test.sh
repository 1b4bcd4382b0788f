#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the desktop build (unit and end-to-end), the sanitizer build, the Windows
# cross build (unit and end-to-end under Wine), and a short benchmark smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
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

step "Windows cross build and tests under Wine"
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows

step "benchmark smoke run"
cmake --preset bench
cmake --build --preset bench -j "$jobs"
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.01
done
echo "all tests passed"

#!/bin/sh
# Runs a cross-built program under Wine in the build tree's own prefix
# (<build>/wine/units); the emulator of the Windows build. CTest makes the
# prefix and starts its server first (fixture wine_units); by hand:
#   tests/e2e/wine/wine_prefix.py prefix <build>/wine/units --keep-server
#   wine_run.sh program.exe [arguments...]
set -eu
program=$1
# CMake hands host programs (imported executables such as Python) to the
# emulator too: those run as they are.
case "$program" in
  *.exe | *.EXE) ;;
  *) exec "$@" ;;
esac
dir=$(cd "$(dirname "$program")" && pwd)
build=$dir
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do
  build=$(dirname "$build")
done
[ -f "$build/CMakeCache.txt" ] || { echo "wine_run.sh: no build tree above $program" >&2; exit 2; }
export WINEPREFIX="$build/wine/units"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
[ -f "$WINEPREFIX/system.reg" ] || { echo "wine_run.sh: no Wine prefix at $WINEPREFIX" >&2; exit 2; }
exec wine "$@"

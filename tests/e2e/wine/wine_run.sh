#!/bin/sh
# Runs a cross-built program under Wine in the build tree's own prefix
# (<build>/wine/units), made on first use; the emulator of the Windows build.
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
mkdir -p "$build/wine"
# One prefix for every test program; the first one through makes it.
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    timeout 180 wineboot -i >/dev/null 2>&1 || true
    timeout 60 wineserver -w || true
  fi
) 9>"$build/wine/units.lock"
[ -f "$WINEPREFIX/system.reg" ] || { echo "wine_run.sh: could not make $WINEPREFIX" >&2; exit 2; }
exec wine "$@"

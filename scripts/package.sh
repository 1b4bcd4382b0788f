#!/usr/bin/env bash
# Makes what a user downloads, with CPack, and checks the Debian package on a
# fresh Debian 12:
#   build/desktop/packages/lumenwick_VERSION_amd64.deb           (+ .sha256)
#   build/windows/packages/lumenwick-VERSION-windows-x64.zip     (+ .sha256)
# The .deb is installed with apt into a new minimal chroot (debootstrap from
# the Debian archive that apt here uses; the minimal system and the packages
# are cached under ~/.cache/lumenwick-chroot), started there without a display
# and with the headless demo, and removed again. The zip is checked under Wine
# by `ctest --preset windows` (wine_download). With --readme, also the README's
# run command on a fresh Debian 12 (minutes: the committed tree built in a new
# chroot with the run list's packages, then its demo).
#   scripts/package.sh [--no-chroot | --readme]
set -euo pipefail
cd "$(dirname "$0")/.."
chroot_test=1
readme_test=0
case "${1:-}" in
  --no-chroot) chroot_test=0 ;;
  --readme) readme_test=1 ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--no-chroot | --readme]" >&2; exit 2 ;;
esac
bash scripts/setup.sh run test
jobs=$(nproc)

cmake --preset desktop
cmake --build --preset desktop -j "$jobs" --target lumenwick lumenwick_vcam
(cd build/desktop && cpack)
cmake --preset windows
cmake --build --preset windows -j "$jobs" --target lumenwick
(cd build/windows && cpack)
ls -l build/desktop/packages/*.deb build/windows/packages/*.zip

[ "$chroot_test" = 1 ] || exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
deb=$(ls build/desktop/packages/lumenwick_*_amd64.deb)
# Made here, not under sudo: what root writes into them can then be
# removed by their owner (rm -rf build, git clean).
mkdir -p build/package-test
$sudo env PYTHONDONTWRITEBYTECODE=1 python3 tests/package/test_deb_chroot.py --deb "$deb" \
  --plugins build/desktop/tests/e2e/gst-plugins --source . --packages scripts/packages-run.txt \
  --work build/package-test
if [ "$readme_test" = 1 ]; then
  mkdir -p build/readme-test
  $sudo env PYTHONDONTWRITEBYTECODE=1 python3 tests/package/test_run_sh_chroot.py --source . --work build/readme-test
fi

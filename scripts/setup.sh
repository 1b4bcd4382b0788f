#!/usr/bin/env bash
# Installs what a fresh Debian 12 / Ubuntu machine lacks for Lumenwick.
#   scripts/setup.sh [LIST]...   LIST: run (build and run the program and its
#                                demo), test (what the tests add); default all
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/packages-*.txt)
else
  for name in "$@"; do lists+=("$here/packages-$name.txt"); done
fi
mapfile -t wanted < <(cat "${lists[@]}" | grep -v '^#' | sed '/^$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
# Through env: sudo drops the caller's environment, and apt's questions
# would stop the install on a terminal.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Runs a fuzz target for a bounded time from the checked-in corpus. New inputs
# go to a scratch directory, so a run never rewrites the corpus; a crash leaves
# its input there too, and the path is printed.
#   run_fuzz.sh <fuzz binary> <corpus dir> <seconds> [libFuzzer option]...
set -euo pipefail
binary=$1
corpus=$2
seconds=$3
shift 3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumenwick-fuzz.XXXXXX")
mkdir -p "$scratch/corpus" "$scratch/artifacts"
echo "fuzzing for ${seconds}s in $scratch"
status=0
# The fake keeps every platform object until the process ends, so to the
# per-input leak check every input would look like a leak; LeakSanitizer
# still checks the whole run at exit.
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 -print_final_stats=1 \
  -artifact_prefix="$scratch/artifacts/" "$@" "$scratch/corpus" "$corpus" || status=$?
if [ "$status" -eq 0 ]; then
  rm -rf "$scratch"
fi
exit "$status"

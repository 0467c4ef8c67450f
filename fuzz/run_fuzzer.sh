#!/usr/bin/env bash
# Runs one fuzz target for a bounded time over a copy of its seed corpus, so that the seeds in
# the repository stay as they are. Prints the executions run; fails when the fuzzer found a crash.
set -euo pipefail
target=$1 seeds=$2 seconds=${3:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$seeds"/. "$work"/ 2>/dev/null || true
log="$work.log"
if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
     -artifact_prefix="$work/" "$work" >"$log" 2>&1; then
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  echo "$(basename "$target"): $runs executions in ${seconds}s, nothing found"
  rm -f "$log"
else
  cat "$log"
  echo "$(basename "$target"): FOUND a failure (see above; the input is in the artifact line)"
  rm -f "$log"
  exit 1
fi

#!/usr/bin/env bash
# Cuts the payload's results (WORK/results.log) into WORK/runs/NAME.out, NAME.err and NAME.status:
# the exact bytes a run wrote and its exit status. A run that began but never ended (the guest
# restarted or hung in it) gets NAME.status "unfinished". Prints the guest's kernel release line.
# Usage: transcripts.sh WORK
set -euo pipefail
work=$1
runs="$work/runs"
rm -rf "$runs" "$work/done"
mkdir -p "$runs"

name="" part=""
while IFS= read -r line; do
  case "$line" in
    "@@MK-GUEST "*) echo "kernel tier: the guest runs Linux ${line#@@MK-GUEST }" ;;
    "@@MK-BEGIN "*)
      name=${line#@@MK-BEGIN }
      part=out
      : > "$runs/$name.out.b64"
      : > "$runs/$name.err.b64"
      echo unfinished > "$runs/$name.status"
      ;;
    "@@MK-STDERR "*) part=err ;;
    "@@MK-END "*)
      [ "${line#@@MK-END }" = "$name status=${line##*status=}" ] || { echo "transcripts: stray end marker: $line" >&2; exit 1; }
      echo "${line##*status=}" > "$runs/$name.status"
      name="" part=""
      ;;
    "@@MK-DONE") touch "$work/done" ;;
    *)
      if [ -n "$name" ]; then
        echo "$line" >> "$runs/$name.$part.b64"
      elif [ -n "$line" ]; then
        echo "guest: $line"
      fi
      ;;
  esac
done < "$work/results.log"

for b64 in "$runs"/*.b64; do
  [ -e "$b64" ] || continue
  base64 -d < "$b64" > "${b64%.b64}"
  rm "$b64"
done

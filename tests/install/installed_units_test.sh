#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The monitoring units from `cmake --install` under several prefixes: the service unit runs
# morrowkeep-service where that install put it, the units land where systemd reads them, and
# only a system installation (prefix /usr) lays down /etc/default/morrowkeep-status.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# prefix | where the units go | whether /etc/default/morrowkeep-status is installed
cases=(
  "/usr/local|/usr/local/lib/systemd/system|no"
  "/usr|/lib/systemd/system|yes"
  "/opt/morrowkeep|/opt/morrowkeep/lib/systemd/system|no"
)
for row in "${cases[@]}"; do
  IFS='|' read -r prefix unitdir defaults <<<"$row"
  dest=$work/dest${prefix//\//_}
  DESTDIR=$dest cmake --install "$build" --prefix "$prefix" --component tools >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "$prefix: cmake --install failed"; continue; }
  unit=$dest$unitdir/morrowkeep-status.service
  if [ ! -f "$unit" ] || [ ! -f "$dest$unitdir/morrowkeep-status.timer" ]; then
    fail "$prefix: no units in $unitdir"
    continue
  fi
  exec_start=$(grep '^ExecStart=' "$unit")
  program=$(sed -n 's|.*exec \([^ ]*/morrowkeep-service\) .*|\1|p' <<<"$exec_start")
  if [ "$program" != "$prefix/sbin/morrowkeep-service" ]; then
    fail "$prefix: the unit runs '$program' ($exec_start)"
  elif [ ! -x "$dest$program" ]; then
    fail "$prefix: the unit's program $program was not installed there"
  else
    echo "ok: prefix $prefix: $unitdir/morrowkeep-status.service runs $program"
  fi
  grep -q '@' "$unit" && fail "$prefix: the unit keeps a placeholder: $(grep '@' "$unit")"
  if [ $defaults = yes ]; then
    [ -f "$dest/etc/default/morrowkeep-status" ] || fail "$prefix: no /etc/default/morrowkeep-status"
  else
    [ ! -e "$dest/etc" ] || fail "$prefix: installed into /etc: $(cd "$dest" && find etc)"
  fi
done

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"

#!/usr/bin/env bash
# A short tour of morrowkeep on a fresh simulated machine. Nothing here touches a real drive:
# morrowkeep-sim runs the utility's own front end on simulated drives, and a restart it asks for
# is only recorded.
set -euo pipefail
build=${1:-build}
export MORROWKEEP_SIM_DIR="$build/demo-sim"
export MORROWKEEP_SIM_CLOCK=${MORROWKEEP_SIM_CLOCK:-"2024-05-03 09:07:06"}

step() {
  echo
  echo "\$ $*"
  "$@" || echo "(exit status $?)"
}

"$build/morrowkeep-simctl" reset
step "$build/morrowkeep-sim" /dev/sda -a

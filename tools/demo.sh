#!/usr/bin/env bash
# A short tour of morrowkeep on a fresh simulated machine. Nothing here touches a real drive:
# morrowkeep-sim runs the utility's own front end on simulated drives, and a restart it asks for
# is only recorded.
# With --build-service, the service's programs are built in the background while the first part
# of the tour runs (`make demo`), and the tour waits for them before the service's part.
set -euo pipefail
service_build_pid=
if [ "${1:-}" = --build-service ]; then
  shift
  build=${1:-build}
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target demo-service-programs >"$build/service-build.log" 2>&1 &
  service_build_pid=$!
else
  build=${1:-build}
fi
export MORROWKEEP_SIM_DIR="$build/demo-sim"
export MORROWKEEP_SIM_CLOCK=${MORROWKEEP_SIM_CLOCK:-"2024-05-03 09:07:06"}
sim="$build/morrowkeep-sim"
ctl="$build/morrowkeep-simctl"

# A heading: one comment line per argument.
note() {
  echo
  printf '# %s\n' "$@"
}

# Shows the command, runs it and names a status other than 0.
step() {
  echo "\$ $*"
  local status=0
  "$@" || status=$?
  [ $status = 0 ] || echo "(exit status $status)"
}

# The same with a line typed on standard input.
answer() {
  local typed=$1
  shift
  echo "\$ echo $typed | $*"
  local status=0
  echo "$typed" | "$@" || status=$?
  [ $status = 0 ] || echo "(exit status $status)"
}

note "A fresh simulated machine: /dev/sda (SATA) and /dev/nvme0 (NVMe), never backed up."
step "$ctl" reset

note "The state report, and the time of the last backup."
step "$sim" /dev/sda -a
step "$sim" /dev/sda -t

note "A backup, confirmed with y. The drive keeps the record's time. The restart is only" \
  "recorded, so the utility says that it did not happen."
answer y "$sim" /dev/sda -b
step "$ctl" host

note "The time report now shows the backup's time; the error-code report has nothing to flag."
step "$sim" /dev/sda -t
step "$sim" /dev/sda -s

note "A recovery, which asks for a power cycle, and an erase, which takes the backup with it."
step "$sim" /dev/sda -r
step "$sim" /dev/sda -e

note "The state report on the NVMe drive: the channel announces each of its commands."
step "$sim" /dev/nvme0 -a

# morrowkeep-service: the maintenance library as guarded commands, on the same simulated drives.
service="$build/src/service/morrowkeep-service-sim"
if [ -n "$service_build_pid" ]; then
  if ! wait "$service_build_pid"; then
    echo "building morrowkeep-service-sim failed:" >&2
    tail -n 40 "$build/service-build.log" >&2
    exit 1
  fi
fi
note "morrowkeep-service on a fresh machine: identity, security state and snapshot state of both" \
  "drives, the snapshot report as JSON, and the SMART attribute table."
step "$ctl" reset
step "$service" identify /dev/sda /dev/nvme0
step "$service" status --json /dev/nvme0
step "$service" smart /dev/sda
note "An erase without --yes-i-know-what-i-am-doing is refused: the drive's identity, what would" \
  "happen, and nothing sent but the identification, as the drive's log (fresh again) shows."
step "$ctl" reset
step "$service" erase secure /dev/sda
step "$ctl" log /dev/sda

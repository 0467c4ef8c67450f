#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The service's bash completion on a made-up machine: whole disks from sys/block, names from
# dev/disk/by-id, partitions and virtual block devices left out; subcommands and options as
# before. Runs without bash-completion's helpers, as the completion's own fallback does. Every
# command and option the program's help lists (PROGRAM: the service on the simulated machine) is
# offered where it belongs, and nothing else.
set -o pipefail
script=$1
program=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# sda, vda and nvme0n1 are disks; loop0 and dm-0 have no device behind them.
for disk in sda vda nvme0n1; do mkdir -p "$root/sys/block/$disk/device"; done
mkdir -p "$root/sys/block/loop0" "$root/sys/block/dm-0" "$root/dev/disk/by-id"
ln -s ../../sda "$root/dev/disk/by-id/ata-TARVIK_T2_S3R1AL"
ln -s ../../sda1 "$root/dev/disk/by-id/ata-TARVIK_T2_S3R1AL-part1"
ln -s ../../nvme0n1 "$root/dev/disk/by-id/nvme-TARVIK_N1_0042"
ln -s ../../nvme0n1p12 "$root/dev/disk/by-id/nvme-TARVIK_N1_0042-part12"
ln -s ../../vda "$root/dev/disk/by-id/virtio-odd\$(name)*"

# shellcheck source=/dev/null
source "$script"
export _MORROWKEEP_COMPLETION_ROOT=$root

failures=0
# The lines of standard input as words, sorted and separated by blanks.
sorted_words() { sort | tr '\n' ' ' | sed 's/ $//'; }

# complete EXPECTED WORD...: the last word is the one being completed; EXPECTED lists the
# offers, sorted and separated by blanks.
complete_case() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _morrowkeep_service
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sorted_words)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: ${COMP_WORDS[*]}|: got [$got], expected [$expected]"
    failures=$((failures + 1))
  else
    echo "ok: ${COMP_WORDS[*]}| -> $got"
  fi
}

all="/dev/disk/by-id/ata-TARVIK_T2_S3R1AL /dev/disk/by-id/nvme-TARVIK_N1_0042 /dev/disk/by-id/virtio-odd\$(name)* /dev/nvme0n1 /dev/sda /dev/vda"
complete_case "$all" morrowkeep-service identify ""
complete_case "$all" morrowkeep-service status /dev/sda ""
complete_case "/dev/vda" morrowkeep-service identify /dev/v
complete_case "/dev/disk/by-id/nvme-TARVIK_N1_0042" morrowkeep-service smart /dev/disk/by-id/n
complete_case "/dev/disk/by-id/virtio-odd\$(name)*" morrowkeep-service smart /dev/disk/by-id/v
complete_case "/dev/sda" morrowkeep-service erase secure /dev/s
complete_case "/dev/nvme0n1" morrowkeep-service firmware download /dev/nv
complete_case "" morrowkeep-service identify /dev/loop
complete_case "" morrowkeep-service identify /dev/dm
complete_case "--drive-table --help --json --prometheus" morrowkeep-service status --
complete_case "--drive-table --help --json" morrowkeep-service health --
complete_case "/dev/sda" morrowkeep-service health /dev/s
complete_case "--allow-overwrite --config --crypto --help --json --master --operator --password-file --quiet --record --sign-key --verify --yes-i-know-what-i-am-doing" \
  morrowkeep-service erase secure --
complete_case "block crypto overwrite" morrowkeep-service erase sanitize /dev/nvme0 --action ""
complete_case "conveyance extended short" morrowkeep-service selftest /dev/sda --type ""
complete_case "" morrowkeep-service version ""
complete_case "--help block-erase crypto-scramble overwrite sanitize secure status verify" morrowkeep-service erase ""
complete_case "--help check download reinit update" morrowkeep-service firmware ""
complete_case "firmware" morrowkeep-service fi
complete_case "--help --version erase firmware health identify record scan security selftest settings smart status version" \
  morrowkeep-service ""
complete_case "" morrowkeep-service scan ""
complete_case "--help --json" morrowkeep-service scan --

# The program's help: a section's entries, sorted and joined by blanks. SECTION is Subcommands or
# Options; options by their long names.
help_entries() {
  local section=$1
  shift
  "$program" "$@" --help | sed -n "/^$section:/,/^\$/p" | sed 1d |
    if [ "$section" = Options ]; then grep -oE '^ +(-[a-z],)?--[a-z-]+' | sed 's/.*--/--/'; else awk '{print $1}'; fi |
    sorted_words
}
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
top=$(help_entries Subcommands)
[ -n "$top" ] || { echo "no subcommands in the program's help"; exit 1; }
complete_case "$(printf '%s\n' $top --help --version | sorted_words)" morrowkeep-service ""
for cmd in $top; do
  subs=$(help_entries Subcommands "$cmd")
  if [ -z "$subs" ]; then
    complete_case "$(help_entries Options "$cmd")" morrowkeep-service "$cmd" --
    continue
  fi
  complete_case "$(printf '%s\n' $subs --help | sorted_words)" morrowkeep-service "$cmd" ""
  for sub in $subs; do
    complete_case "$(help_entries Options "$cmd" "$sub")" morrowkeep-service "$cmd" "$sub" --
  done
done

# No machine at all: nothing offered, no error.
export _MORROWKEEP_COMPLETION_ROOT=$root/none
complete_case "" morrowkeep-service identify ""

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"

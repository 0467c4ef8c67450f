#!/usr/bin/env bash
# The real-kernel tier: boots Debian's kernel under QEMU with an AHCI disk and an NVMe controller,
# runs the rows of cases.sh in the guest and judges them. Prints "N passed, N failed"; exits 0
# when all passed, 1 when any failed, 77 when the tier is skipped (the reason is printed).
# With --prepare it only installs QEMU and fetches the kernel where it can, says whether the
# tier will run, and exits 0.
# Usage: run_tier.sh [--prepare] BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prepare=0
if [ "${1:-}" = --prepare ]; then
  prepare=1
  shift
fi
build=$(cd "${1:?usage: run_tier.sh [--prepare] BUILD_DIR}" && pwd)
work="$build/kernel-tier"
cache=${MK_KERNEL_CACHE:-$build/kernel-cache}
mkdir -p "$work"
start=$SECONDS

. "$here/prerequisites.sh"
. "$here/image_checks.sh"
. "$here/devices.sh"

skip() {
  if [ $prepare = 1 ]; then
    echo "kernel tier will be skipped: $1"
    exit 0
  fi
  echo "kernel tier skipped: $1"
  exit 77
}

kernel_tier_prerequisites "$work/apt.log" || skip "$SKIP_REASON"
kernel=$("$here/fetch_kernel.sh" "$cache" 2> "$work/fetch.log") || skip "the kernel package could not be fetched (see $work/fetch.log)"
if [ $prepare = 1 ]; then
  echo "kernel tier: ready ($(cat "$kernel/.complete"), $(qemu-system-x86_64 --version | head -n 1))"
  exit 0
fi

# Guest programs by the names the table uses, as the build configured them.
if [ ! -e "$build/kernel-tier-programs.txt" ]; then
  echo "kernel tier: $build is not a configured build folder"
  echo "0 passed, 1 failed"
  exit 1
fi
declare -A program_file=()
programs=()
while IFS='=' read -r name file; do
  [ -n "$name" ] || continue
  program_file[$name]=$file
  programs+=("$file=$name")
done < "$build/kernel-tier-programs.txt"

quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# First pass: the guest's payload.
payload="$work/payload.sh"
: > "$payload"
declare -A row_seen=()
guest() {
  local name=$1 input=$3
  shift 3
  if [ -n "${row_seen[$name]:-}" ]; then
    echo "kernel tier: two rows are named $name"
    echo "0 passed, 1 failed"
    exit 1
  fi
  row_seen[$name]=1
  local line
  line="run_case $(quote "$name") $(quote "$input")"
  for arg in "$@"; do line+=" $(quote "$arg")"; done
  echo "$line" >> "$payload"
}
image() { :; }
. "$here/cases.sh"

"$here/build_initramfs.sh" "$work/initrd.gz" "$kernel" "$payload" "${programs[@]}" || { echo "0 passed, 1 failed"; exit 1; }
boot_start=$SECONDS
"$here/boot_guest.sh" "$work" "$kernel" "$work/initrd.gz"
ending=$(cat "$work/ending")
echo "kernel tier: $(cat "$kernel/.complete"), guest ran $((SECONDS - boot_start)) s and ended by $ending"
"$here/transcripts.sh" "$work" || true

qemu_version=$(qemu-system-x86_64 --version | sed -n '1s/.*version \([^ ]*\).*/\1/p')
qemu_version8=$(printf '%-8.8s' "$qemu_version")

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAILED $1: $2"
}

# Second pass: the judgement.
guest() {
  local name=$1 status=$2
  local run="$work/runs/$name" program=$4
  # sh is busybox's, always in the guest.
  if [ "$program" != sh ] && [ ! -x "${program_file[$program]:-}" ]; then
    fail "$name" "$program is not built"
    return
  fi
  if [ ! -e "$run.status" ]; then
    fail "$name" "never ran (guest ended by $ending)"
    return
  fi
  local got
  got=$(cat "$run.status")
  if [ "$got" = unfinished ]; then
    fail "$name" "did not finish: the guest ended by $ending during this run"
    return
  fi
  local expected="$work/runs/$name.expected"
  if [ ! -e "$here/expected/$name.out" ]; then
    fail "$name" "no expected/$name.out"
    return
  fi
  sed "s/@QEMU_VERSION8@/$qemu_version8/g" "$here/expected/$name.out" > "$expected"
  # Output that depends on timing (redrawn progress lines) is normalised by the row's own sed
  # script, when it has one.
  local actual="$run.out"
  if [ -e "$here/expected/$name.sed" ]; then
    actual="$run.filtered"
    sed -f "$here/expected/$name.sed" "$run.out" > "$actual"
  fi
  local ok=1
  if ! cmp -s "$expected" "$actual"; then
    ok=0
    fail "$name" "standard output differs (- expected, + actual; \$ ends a line):"
    diff -u --label expected --label actual <(cat -A "$expected") <(cat -A "$actual") | sed 's/^/    /'
  fi
  if [ "$got" != "$status" ]; then
    [ $ok = 0 ] || fail "$name" "exit status $got, expected $status"
    [ $ok = 1 ] || echo "    exit status $got, expected $status"
    ok=0
  fi
  # Standard error must be empty, or equal expected/NAME.err where the row has one.
  if [ -e "$here/expected/$name.err" ]; then
    if ! cmp -s "$here/expected/$name.err" "$run.err"; then
      [ $ok = 0 ] || fail "$name" "standard error differs (- expected, + actual; \$ ends a line):"
      diff -u --label expected --label actual <(cat -A "$here/expected/$name.err") <(cat -A "$run.err") | sed 's/^/    /'
      ok=0
    fi
  elif [ -s "$run.err" ]; then
    [ $ok = 0 ] || fail "$name" "wrote on standard error:"
    sed 's/^/    stderr: /' "$run.err"
    ok=0
  fi
  [ $ok = 1 ] && pass
}
image() {
  local name=$1 file="$work/$2.img" check=$3
  shift 3
  local why
  if [ "$ending" != power-off ]; then
    fail "$name" "the guest ended by $ending, the image is not final"
  elif why=$("$check" "$file" "$@"); then
    pass
  else
    fail "$name" "$why"
  fi
}
. "$here/cases.sh"

if [ "$ending" = power-off ] && [ -e "$work/done" ]; then
  pass
else
  fail "guest-powered-off" "the guest ended by $ending$([ -e "$work/done" ] || echo ', before the payload was done'); see $work/console.log"
fi

rm -f "$work/sata.img" "$work/nvme.img" "$work/part.img"
echo "kernel tier took $((SECONDS - start)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

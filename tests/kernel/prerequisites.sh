# What the tier needs on the host: QEMU for x86, a static busybox for the guest, cpio, and apt for
# the kernel package. Sourced. kernel_tier_prerequisites installs what is missing when it can
# (root with apt-get) and otherwise sets SKIP_REASON and returns non-zero.
SKIP_REASON=""

kernel_tier_prerequisites() {
  local log=$1
  if [ "${MK_KERNEL_TIER:-}" = "skip" ]; then
    SKIP_REASON="MK_KERNEL_TIER=skip"
    return 1
  fi
  local missing=()
  command -v qemu-system-x86_64 > /dev/null || missing+=(qemu-system-x86)
  dpkg -s busybox-static > /dev/null 2>&1 || missing+=(busybox-static)
  command -v cpio > /dev/null || missing+=(cpio)
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get > /dev/null; then
    SKIP_REASON="${missing[*]} missing and no apt-get to install them"
    return 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    SKIP_REASON="${missing[*]} missing; installing them needs root (apt-get install ${missing[*]})"
    return 1
  fi
  echo "kernel tier: installing ${missing[*]}"
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >> "$log" 2>&1; then
    apt-get update -q >> "$log" 2>&1 || true
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >> "$log" 2>&1; then
      SKIP_REASON="apt-get could not install ${missing[*]} (see $log)"
      return 1
    fi
  fi
  return 0
}

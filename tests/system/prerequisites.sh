# What the system tier needs on the host: QEMU for x86, mmdebstrap to build the guest's root file
# system from Debian's archive, mkfs.ext4 for its images, qemu-img for the throw-away overlay, and
# promtool for the rules. Sourced. system_tier_prerequisites installs what is missing when it can
# (root with apt-get) and otherwise sets SKIP_REASON and returns non-zero.
SKIP_REASON=""

system_tier_prerequisites() {
  local log=$1
  if [ "${MK_SYSTEM_TIER:-}" = "skip" ]; then
    SKIP_REASON="MK_SYSTEM_TIER=skip"
    return 1
  fi
  local missing=()
  command -v qemu-system-x86_64 > /dev/null || missing+=(qemu-system-x86)
  command -v qemu-img > /dev/null || missing+=(qemu-utils)
  command -v mmdebstrap > /dev/null || missing+=(mmdebstrap)
  command -v mkfs.ext4 > /dev/null || missing+=(e2fsprogs)
  command -v promtool > /dev/null || missing+=(prometheus)
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get > /dev/null; then
    SKIP_REASON="${missing[*]} missing and no apt-get to install them"
    return 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    SKIP_REASON="${missing[*]} missing; installing them needs root (apt-get install ${missing[*]})"
    return 1
  fi
  echo "system tier: installing ${missing[*]}"
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >> "$log" 2>&1; then
    apt-get update -q >> "$log" 2>&1 || true
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >> "$log" 2>&1; then
      SKIP_REASON="apt-get could not install ${missing[*]} (see $log)"
      return 1
    fi
  fi
  return 0
}

# The Debian archive this machine's apt uses for bookworm's main component, as apt itself lists it
# (one-line and deb822 sources alike); empty when apt knows none.
debian_mirror() {
  apt-cache policy 2> /dev/null | awk '$3 == "bookworm/main" && $2 ~ /^https?:/ { print $2; exit }'
}

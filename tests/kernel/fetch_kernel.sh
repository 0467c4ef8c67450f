#!/usr/bin/env bash
# Fetches the kernel package that Debian's linux-image-amd64 depends on and keeps its vmlinuz and
# the modules the guest needs in CACHE/<package>_<version>/, once per version, so that a second
# run downloads nothing. Prints that folder. When apt cannot deliver, the newest cached version
# is used.
# Usage: fetch_kernel.sh CACHE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$1
mkdir -p "$cache"

newest_cached() {
  local newest
  newest=$(ls -d "$cache"/*/.complete 2>/dev/null | sort -V | tail -n 1 || true)
  [ -n "$newest" ] || { echo "fetch_kernel: apt cannot deliver linux-image-amd64 and nothing is cached" >&2; return 1; }
  dirname "$newest"
}

# Sets pkg and version from apt's lists (the candidate's "Depends: linux-image-X (= V)"); empty
# when apt knows no such package. One apt-cache call: each loads all the lists.
resolve() {
  local depends
  depends=$(apt-cache show --no-all-versions linux-image-amd64 2>/dev/null | sed -n 's/^Depends: //p' | tr ',' '\n' |
            sed -n 's/^ *\(linux-image-[^ ]*\) *(= *\([^)]*\)).*/\1 \2/p' | head -n 1 || true)
  pkg=${depends% *}
  version=${depends#* }
}

work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt-get download drops privileges to _apt where it can; a folder it may write avoids a warning.
chmod 0777 "$work"

# Every module of both lists, one a line.
modules() { cat "$here/modules.list" "$here/modules-late.list" | grep -v -e '^#' -e '^$'; }

# A cached version is complete when it holds every module the lists name now.
complete() {
  [ -f "$1/.complete" ] || return 1
  local m
  for m in $(modules); do [ -f "$1/modules/$m.ko" ] || return 1; done
}

download() {
  [ -n "$pkg" ] && [ -n "$version" ] || return 1
  complete "$cache/${pkg}_${version}" && return 0
  (cd "$work" && apt-get download -q "$pkg=$version" >&2)
}

resolve
if ! download; then
  # Lists missing or out of date (a newer kernel replaced the one they name).
  if [ "$(id -u)" -eq 0 ] && apt-get update -qq >&2; then
    resolve
    download || { newest_cached; exit; }
  else
    newest_cached
    exit
  fi
fi

dest="$cache/${pkg}_${version}"
if complete "$dest"; then
  echo "$dest"
  exit 0
fi

# Only the kernel image and the storage modules are unpacked.
dpkg-deb --fsys-tarfile "$work"/*.deb | tar -x -C "$work" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/*'
rm -rf "$dest"
mkdir -p "$dest/modules"
cp "$work"/boot/vmlinuz-* "$dest/vmlinuz"
for m in $(modules); do
  ko=$(find "$work/lib/modules" -name "$m.ko" -print -quit)
  [ -n "$ko" ] || { echo "fetch_kernel: $pkg has no module $m" >&2; exit 1; }
  cp "$ko" "$dest/modules/"
done
echo "$pkg $version" > "$dest/.complete"
echo "$dest"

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

download() {
  [ -n "$pkg" ] && [ -n "$version" ] || return 1
  [ -f "$cache/${pkg}_${version}/.complete" ] && return 0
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
if [ -f "$dest/.complete" ]; then
  echo "$dest"
  exit 0
fi

# Only the kernel image and the storage modules are unpacked.
dpkg-deb --fsys-tarfile "$work"/*.deb | tar -x -C "$work" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/*'
rm -rf "$dest"
mkdir -p "$dest/modules"
cp "$work"/boot/vmlinuz-* "$dest/vmlinuz"
while read -r m; do
  case "$m" in ''|'#'*) continue ;; esac
  ko=$(find "$work/lib/modules" -name "$m.ko" -print -quit)
  [ -n "$ko" ] || { echo "fetch_kernel: $pkg has no module $m" >&2; exit 1; }
  cp "$ko" "$dest/modules/"
done < "$here/modules.list"
echo "$pkg $version" > "$dest/.complete"
echo "$dest"

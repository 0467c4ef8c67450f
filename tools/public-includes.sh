#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Rewrites includes of the library's public headers (the list in cmake/LibraryInstall.cmake) from
# the form "device/identify.h" to <morrowkeep/device/identify.h>, the form a program outside the
# tree uses. With no arguments, in every tracked C++ source; otherwise in the files given.
# Internal headers keep the quoted form. Run clang-format afterwards only if the check complains:
# the rewrite keeps each line where it was.
set -eu
cd "$(dirname "$0")/.."
headers=$(sed -n '/^set(MK_PUBLIC_HEADERS/,/)/p' cmake/LibraryInstall.cmake |
  sed -e 's/^set(MK_PUBLIC_HEADERS//' -e 's/)$//' | tr -s ' \n' '\n' | grep '\.h$')
[ -n "$headers" ] || { echo "no public headers found in cmake/LibraryInstall.cmake" >&2; exit 1; }
script=$(for h in $headers; do
  printf 's#^\\([ \\t]*\\#[ \\t]*include[ \\t]*\\)"%s"#\\1<morrowkeep/%s>#\n' "$h" "$h"
done)
if [ $# -eq 0 ]; then
  set -- $(git ls-files -- '*.cpp' '*.h' ':!:fuzz/corpus/*')
fi
for f in "$@"; do
  sed -i "$script" "$f"
done

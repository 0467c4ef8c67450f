#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The library prints only through its output hook (device/library_output.*), and the service
# neither points standard output elsewhere nor reads what the library printed from it, through
# the hook or otherwise: either would undo the hook, and a result is a value, not a text. Prints each place that does, and fails.
src=${1:-$(dirname "$0")/../src}
found=$(
  cd "$src" || exit
  for f in $(find device snapshot vendor erase firmware -name '*.cpp' | sort); do
    [ "$f" = device/library_output.cpp ] && continue
    grep -nE '\b(printf|puts|putchar|fputs|fwrite|fflush|vprintf)[[:space:]]*\(|std::cout|stdout' "$f" |
      grep -vE 'out_(printf|puts|flush|text)[[:space:]]*\(' | sed "s|^|src/$f:|"
  done
  for f in $(find service -name '*.cpp' -o -name '*.h' | sort); do
    grep -nE '\bdup2?[[:space:]]*\(|STDOUT_FILENO|freopen|open_memstream|\bcaptured[[:space:]]*\(|Sink::Capture' "$f" |
      sed "s|^|src/$f:|"
  done
)
if [ -n "$found" ]; then
  echo "$found"
  echo "library output outside the hook, or standard output redirected by the service (above)"
  exit 1
fi
echo "library output: only through the hook; the service redirects nothing"

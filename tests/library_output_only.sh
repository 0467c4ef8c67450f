#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The library prints only through its output hook (device/library_output.*), and the service
# neither points standard output elsewhere nor reads what the library printed: both would undo
# the hook. Prints each place that does, and fails.
src=${1:-$(dirname "$0")/../src}
bad=0
for f in $(cd "$src" && find device snapshot vendor erase firmware -name '*.cpp' | sort); do
  [ "$f" = device/library_output.cpp ] && continue
  if grep -nE '(std::)?\b(printf|puts|putchar|fputs|fwrite|fflush|vprintf)[[:space:]]*\(|std::cout|stdout' "$src/$f" |
     grep -vE 'out_(printf|puts|flush|text)' | sed "s|^|src/$f:|"; then
    bad=1
  fi
done
for f in $(cd "$src" && find service -name '*.cpp' -o -name '*.h' | sort); do
  if grep -nE 'dup2[[:space:]]*\(|STDOUT_FILENO|freopen|capture_stdout|open_memstream' "$src/$f" | sed "s|^|src/$f:|"; then
    bad=1
  fi
done
[ $bad = 0 ] && echo "library output: only through the hook; the service redirects nothing"
exit $bad

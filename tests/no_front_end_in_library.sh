#!/bin/sh
# Checks that the given programs contain none of the symbols that the front end's archive (the
# first argument) defines, and that each program after --front does, so that the check itself
# can fail: a program that uses the maintenance library must not carry the utility in it.
archive=$1
shift
front_symbols=$(mktemp)
trap 'rm -f "$front_symbols"' EXIT
nm --defined-only -g "$archive" | awk 'NF == 3 { print $3 }' | sort -u >"$front_symbols"
[ -s "$front_symbols" ] || { echo "$archive defines no symbols: the check is blind"; exit 1; }
status=0
front=0
for f in "$@"; do
  if [ "$f" = "--front" ]; then front=1; continue; fi
  found=$(nm --defined-only "$f" | awk 'NF == 3 { print $3 }' | sort -u | comm -12 - "$front_symbols")
  if [ -n "$found" ]; then
    [ $front = 1 ] || { echo "$f holds front-end code:"; echo "$found" | c++filt | sed 's/^/  /'; status=1; }
  else
    [ $front = 0 ] || { echo "$f holds no front-end code: the check is blind"; status=1; }
  fi
done
exit $status

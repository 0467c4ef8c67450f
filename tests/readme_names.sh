#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every function and file name README.md shows in backticks exists in the tree: a program written
# from the README must compile, and a path it names must be there. Also the node exporter's
# textfile folder the README shows is the one the packaged timer writes.
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
readme=README.md
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Where names are looked for: the sources, never the README itself.
search=(src sim tests examples tools cmake packaging fuzz bench docs CMakeLists.txt Makefile)
words=$(mktemp)
trap 'rm -f "$words"' EXIT
grep -rhoI --exclude=README.md -E '[A-Za-z_][A-Za-z0-9_]*' "${search[@]}" | sort -u >"$words"
defined() { grep -qxF -- "$1" "$words"; }
# Words the README uses for naming styles, not names.
styles=" PascalCase kPascalCase snake_case camelCase "
called() { grep -rqE -- "\\b$1 *\\(" src sim examples; }

# Backticked spans on one line.
mapfile -t spans < <(grep -o '`[^`]*`' "$readme" | sed 's/^`//; s/`$//' | sort -u)
functions=0
files=0
for span in "${spans[@]}"; do
  if [[ $span =~ ^([A-Za-z_][A-Za-z0-9_]*)\(.*\)$ ]]; then
    # A call as the README writes it: the function must exist.
    name=${BASH_REMATCH[1]}
    functions=$((functions + 1))
    called "$name" || fail "function $name (\`$span\`) is not in the sources"
  elif [[ $span =~ ^[A-Za-z_][A-Za-z0-9_]*$ && $span =~ [A-Z_0-9] && $span =~ [a-z] && $styles != *" $span "* ]]; then
    # A name in code style (mixed case, digits or underscores): a function, a global, a field.
    functions=$((functions + 1))
    defined "$span" || fail "name \`$span\` is not in the tree"
  elif [[ $span =~ ^(src|sim|tests|tools|docs|packaging|examples|cmake|fuzz|bench)/[^\ \<\>*…]*$ ]]; then
    # A path in the tree; {a,b} lists expand.
    files=$((files + 1))
    if [[ $span =~ ^[A-Za-z0-9_./{},+-]+$ ]]; then
      for path in $(eval "echo $span"); do
        [ -e "$path" ] || fail "file $path (\`$span\`) is not in the tree"
      done
    fi
  elif [[ $span =~ ^[A-Za-z0-9_.+-]+\.(cpp|h|sh|cmake|service|timer|bash|conf|default|in|8)$ ]]; then
    # A file by its name alone: somewhere in the tree, or the template the build makes it from.
    files=$((files + 1))
    [ -n "$(find "${search[@]}" \( -name "$span" -o -name "$span.in" \) -print -quit 2>/dev/null)" ] ||
      fail "file $span is not in the tree"
  fi
done
echo "checked $functions names and $files files shown in backticks"

# The textfile folder: the timer's, in every example of the README.
unit=packaging/systemd/morrowkeep-status.service.in
folder=$(grep -o -- '--prometheus [^ ]*' "$unit" | head -1 | sed 's/--prometheus //; s|/[^/]*$||')
[ -n "$folder" ] || fail "no --prometheus folder in $unit"
while read -r shown; do
  [ "${shown%/*}" = "$folder" ] || fail "README writes the textfile to ${shown%/*}, the timer to $folder"
done < <(grep -o -- '--prometheus[ ]*/[^ `]*\.prom' "$readme" | sed 's/--prometheus *//')

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"

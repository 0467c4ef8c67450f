#!/bin/sh
# Checks that every tracked C++ source is formatted as .clang-format says; prints what would
# change. Exit status 77 (a skip) when clang-format or git is missing, or outside a checkout.
cd "$(dirname "$0")/.." || exit 1
command -v clang-format >/dev/null || { echo "clang-format not found: format not checked"; exit 77; }
files=$(git ls-files -- '*.cpp' '*.h' ':!:fuzz/corpus/*' 2>/dev/null) ||
  { echo "not a git checkout: format not checked"; exit 77; }
[ -n "$files" ] || { echo "no sources found: the check is blind"; exit 1; }
echo "$files" | xargs clang-format --dry-run -Werror

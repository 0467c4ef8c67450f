#!/usr/bin/env bash
# A static rescue program: no program interpreter, no shared library, stripped and within its
# size budget (rescue media are small), and it runs. It is run
# only in ways that stop before any device is opened: the utility with wrong arguments (exit 2),
# the service command with --version and --help.
set -euo pipefail
kind=$1
program=${2:-}
if [ -z "$program" ]; then
  echo "SKIP: no static $kind program in this build (morrowkeep-service-static needs the service command)"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "file: $(file -b "$program")"
file -b "$program" | grep -q 'statically linked' || fail "file does not call it statically linked"
if readelf -lW "$program" | grep -q 'INTERP'; then fail "it has a program interpreter"; fi
if readelf -dW "$program" | grep -q 'NEEDED'; then
  fail "it needs shared libraries: $(readelf -dW "$program" | grep NEEDED)"
fi
file -b "$program" | grep -q 'not stripped' && fail "it is not stripped"
if readelf -SW "$program" | grep -q -e '\.symtab' -e '\.debug_'; then fail "it still has a symbol table or debugging sections"; fi
case $kind in
  utility) budget=1000000 ;;
  service) budget=3000000 ;;
esac
size=$(stat -c %s "$program")
echo "size: $size bytes (budget: under $budget)"
[ "$size" -lt "$budget" ] || fail "$size bytes, over the budget of $budget"

status=0
ldd_out=$(ldd "$program" 2>&1) || status=$?
echo "ldd: $ldd_out"
grep -q 'not a dynamic executable' <<<"$ldd_out" || fail "ldd lists libraries"

# Runs PROGRAM ARGS..., expects STATUS and a line matching PATTERN.
expect() {
  local status=$1 pattern=$2
  shift 2
  local got=0 out
  out=$("$program" "$@" 2>&1 </dev/null) || got=$?
  if [ $got != "$status" ] || ! grep -q -- "$pattern" <<<"$out"; then
    fail "$* : exit $got (expected $status), output: $out"
  else
    echo "ok: $kind $* -> exit $got"
  fi
}
case $kind in
  utility)
    expect 2 "Morrowkeep utility version 1.0.0.5"
    expect 2 "The input argument is not correct" /nonexistent/node
    expect 2 "The input argument is not correct" /nonexistent/node -a extra
    expect 2 "The input argument is not correct" /nonexistent/path-of-20-chars -a
    ;;
  service)
    expect 0 "morrowkeep-service" --version
    expect 0 "status" --help
    ;;
esac

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The alert rules as Prometheus reads them: `promtool check rules` on the rule file, `promtool test
# rules` on what they do with the series morrowkeep-status writes, and the README shows the very
# same rules. promtool comes with Debian's prometheus package; without it the test is skipped.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
rules=$source_dir/packaging/monitoring/morrowkeep.rules.yml
rule_tests=$source_dir/packaging/monitoring/morrowkeep.rules.test.yml
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The README's rule block, the file without its comment lines: the same text.
readme_rules=$(awk '/^```yaml$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$source_dir/README.md")
file_rules=$(grep -v '^#' "$rules")
[ "$readme_rules" = "$file_rules" ] ||
  fail "the README's alert rules differ from packaging/monitoring/morrowkeep.rules.yml: $(diff <(echo "$readme_rules") <(echo "$file_rules") || true)"

if ! command -v promtool >/dev/null; then
  echo "SKIP: promtool is not installed (Debian's prometheus package; tools/install-deps.sh installs it as root)"
  [ $failures = 0 ] || exit 1
  exit 77
fi
promtool check rules "$rules" || fail "promtool check rules"
promtool test rules "$rule_tests" || fail "promtool test rules"
[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"

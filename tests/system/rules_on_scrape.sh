#!/usr/bin/env bash
# The shipped alert rules evaluated by promtool on samples scraped from a node exporter: each
# sample held at its value for three hours, the textfile's modification time kept fresh as the
# timer keeps it, and no alert of the rule file may fire at any of the evaluation times. Prints the
# alerts that fired; exit 0 when none did.
# Usage: rules_on_scrape.sh SCRAPED_METRICS RULES_FILE WORK_DIR
set -euo pipefail
scraped=$1 rules=$2 work=$3
mkdir -p "$work"
cp "$rules" "$work/rules.yml"
test_file=$work/rules.test.yml
{
  echo "rule_files: [rules.yml]"
  echo "evaluation_interval: 1m"
  echo "tests:"
  echo "  - interval: 1m"
  echo "    input_series:"
  # NAME{LABELS} VALUE: label values may hold blanks, so the value is the last field. The series
  # go into single-quoted YAML, where a quote is doubled.
  grep -v '^#' "$scraped" | grep -v '^$' | while IFS= read -r line; do
    # Exponent forms (1.7e+09) would read as promtool's "a+bxn"; plain decimals do not.
    value=$(awk -v v="${line##* }" 'BEGIN { printf "%.6f", v }')
    series=${line% *}
    case $series in
      node_textfile_mtime_seconds*) values="0+60x180" ;;
      *) values="${value}x180" ;;
    esac
    printf "      - series: '%s'\n        values: '%s'\n" "${series//\'/\'\'}" "$values"
  done
  echo "    alert_rule_test:"
  for minutes in 5 70 175; do
    sed -n 's/^ *- alert: *\([A-Za-z0-9_]*\).*/\1/p' "$rules" | while read -r alert; do
      printf '      - eval_time: %sm\n        alertname: %s\n        exp_alerts: []\n' "$minutes" "$alert"
    done
  done
} > "$test_file"
if promtool test rules "$test_file" > "$work/promtool.out" 2>&1; then
  exit 0
fi
grep -e 'alertname' -e 'got:' -e 'FAILED' -e 'labels' "$work/promtool.out" | head -n 40
exit 1

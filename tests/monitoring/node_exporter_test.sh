#!/usr/bin/env bash
# The service's metrics as a monitoring system sees them: morrowkeep-service-sim writes the
# textfile for three simulated drives, Debian's real prometheus-node-exporter serves it on a
# free port of 127.0.0.1 with only its textfile collector, and /metrics is scraped and checked:
# values, labels (escaped where needed), and no textfile error.
set -euo pipefail

service_sim=
while [ $# -gt 0 ]; do
  case $1 in
    --service-sim) service_sim=$2 ;;
    --simctl) simctl=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

exporter=$(command -v prometheus-node-exporter || true)
if [ -z "$exporter" ]; then
  echo "SKIP: prometheus-node-exporter is not installed (tools/install-deps.sh installs it as root)"
  exit 77
fi
if [ -z "$service_sim" ]; then
  echo "SKIP: this build has no morrowkeep-service-sim, which writes the metrics"
  exit 77
fi

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Three drives: a SATA drive backed up at a known time, an NVMe drive in a backup with an error
# and a model name that needs escaping, and a SATA drive whose records cannot be read and whose
# identity is not UTF-8 (the label values carry U+FFFD in its place).
export MORROWKEEP_SIM_DIR=$work/sim
export MORROWKEEP_SIM_CLOCK="2024-05-10 12:00:00"
export TZ=UTC
"$simctl" reset
"$simctl" set /dev/sda "model=Tarvik Q3 960GB" serial=TQ3X0042 firmware=TQ3F0107 state=0 error=0 \
  "last-backup=2024-05-03 09:07:06"
"$simctl" set /dev/nvme0 'model=Tarvik "N4" 2TB\x' serial=TN4Y0007 firmware=TN4F0203 state=1 error=5 \
  last-backup=never
"$simctl" add /dev/sdb sata
# Its identity holds bytes that are not UTF-8 and control characters, as real drives' may.
"$simctl" set /dev/sdb $'model=Tarvik Q3 480GB \xe9t\xe9' $'serial=\xff\x01\tTQ3X0099' firmware=TQ3F0107 \
  refuse=snapshot-receive
# Health: the first SATA drive says it is failing; the NVMe drive is worn, short of spare and warns.
"$simctl" set /dev/sda smart-verdict=failing temperature=44 power-on-hours=2000
"$simctl" set /dev/nvme0 critical-warning=1 temperature=61 percentage-used=95 available-spare=4 spare-threshold=10 \
  media-errors=3 unsafe-shutdowns=9

textfiles=$work/textfile
mkdir "$textfiles"
status=0
"$service_sim" status --prometheus "$textfiles/morrowkeep.prom" /dev/sda /dev/nvme0 /dev/sdb >"$work/status.out" 2>&1 ||
  status=$?
echo "morrowkeep-service-sim status --prometheus: exit $status"
[ -f "$textfiles/morrowkeep.prom" ] || { cat "$work/status.out"; fail "no textfile written"; exit 1; }
[ "$(ls -A "$textfiles")" = morrowkeep.prom ] || fail "left beside the textfile: $(ls -A "$textfiles")"

# A free port: bind port 0, read what the kernel chose, let it go. Another program could take it
# in between, so a start that fails is tried again on a new port.
free_port() {
  perl -MIO::Socket::INET -e 'my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0,
    Listen => 1, ReuseAddr => 1) or die "no port: $!"; print $s->sockport, "\n";'
}

# GET /metrics with bash's own TCP, into $work/metrics; false until the exporter answers 200.
scrape() {
  local port=$1
  { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
  printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  timeout 10 cat <&3 >"$work/response" || true
  exec 3<&-
  head -1 "$work/response" | grep -q ' 200 ' || return 1
  sed '1,/^\r\{0,1\}$/d' "$work/response" >"$work/metrics"
}

scraped=
for attempt in 1 2 3; do
  port=$(free_port)
  "$exporter" --web.listen-address="127.0.0.1:$port" --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$textfiles" >"$work/exporter.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 50); do
    if scrape "$port"; then scraped=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$scraped" ] && break
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
done
if [ -z "$scraped" ]; then
  cat "$work/exporter.log"
  fail "the exporter never answered on /metrics"
  exit 1
fi
echo "scraped http://127.0.0.1:$port/metrics; the morrowkeep lines:"
grep -e '^morrowkeep_' -e '^# [A-Z]* morrowkeep_' -e '^node_textfile' "$work/metrics" | sed 's/^/  /'

# The value of the sample with exactly this name and label set, as the exporter prints it (label
# values hold blanks, so the value is the last field).
sample() { KEY=$1 awk 'index($0, ENVIRON["KEY"] " ") == 1 { print $NF }' "$work/metrics"; }
# NAME LABELS EXPECTED: one sample, numerically equal (the exporter may print 1.7e+09 forms).
expect_sample() {
  local value
  value=$(sample "$1$2")
  if [ -z "$value" ]; then
    fail "no sample $1$2"
  elif ! awk -v a="$value" -v b="$3" 'BEGIN { exit !(a + 0 == b + 0) }'; then
    fail "$1$2 is $value, expected $3"
  fi
}
# The identity rides on one info series per drive; every other series is labelled by the device
# alone (the exporter sorts the labels by name).
expect_sample morrowkeep_device_info '{device="/dev/sda",firmware="TQ3F0107",interface="sata",model="Tarvik Q3 960GB",serial="TQ3X0042"}' 1
expect_sample morrowkeep_device_info '{device="/dev/nvme0",firmware="TN4F0203",interface="nvme",model="Tarvik \"N4\" 2TB\\x",serial="TN4Y0007"}' 1
expect_sample morrowkeep_device_info $'{device="/dev/sdb",firmware="TQ3F0107",interface="sata",model="Tarvik Q3 480GB \xef\xbf\xbdt\xef\xbf\xbd",serial="\xef\xbf\xbd\x01\tTQ3X0099"}' 1
sda='{device="/dev/sda"}'
nvme='{device="/dev/nvme0"}'
sdb='{device="/dev/sdb"}'
expect_sample morrowkeep_snapshot_read_success "$sda" 1
expect_sample morrowkeep_snapshot_state "$sda" 0
expect_sample morrowkeep_snapshot_error_code "$sda" 0
expect_sample morrowkeep_snapshot_last_backup_timestamp_seconds "$sda" 1714727226
expect_sample morrowkeep_snapshot_read_success "$nvme" 1
expect_sample morrowkeep_snapshot_state "$nvme" 1
expect_sample morrowkeep_snapshot_error_code "$nvme" 5
expect_sample morrowkeep_snapshot_last_backup_timestamp_seconds "$nvme" 0
expect_sample morrowkeep_snapshot_read_success "$sdb" 0
for name in state error_code last_backup_timestamp_seconds; do
  if grep -q "^morrowkeep_snapshot_$name{device=\"/dev/sdb\"" "$work/metrics"; then
    fail "morrowkeep_snapshot_$name has a sample for the drive that could not be read"
  fi
done
for name in read_success state error_code last_backup_timestamp_seconds; do
  grep -q "^# TYPE morrowkeep_snapshot_$name gauge$" "$work/metrics" || fail "morrowkeep_snapshot_$name is not a gauge"
  grep -q "^# HELP morrowkeep_snapshot_$name " "$work/metrics" || fail "morrowkeep_snapshot_$name has no help"
  [ "$(grep -c "^morrowkeep_snapshot_$name{" "$work/metrics")" = "$([ $name = read_success ] && echo 3 || echo 2)" ] ||
    fail "morrowkeep_snapshot_$name: wrong number of samples"
done
# Health: the SATA drive failing by its verdict, the NVMe drive worn and short of spare.
expect_sample morrowkeep_health_read_success "$sda" 1
expect_sample morrowkeep_health_passed "$sda" 0
expect_sample morrowkeep_health_passed "$sdb" 1
expect_sample morrowkeep_temperature_celsius "$sda" 44
expect_sample morrowkeep_power_on_seconds_total "$sda" $((2000 * 3600))
expect_sample morrowkeep_health_passed "$nvme" 0
expect_sample morrowkeep_temperature_celsius "$nvme" 61
expect_sample morrowkeep_percentage_used_ratio "$nvme" 0.95
expect_sample morrowkeep_available_spare_ratio "$nvme" 0.04
expect_sample morrowkeep_available_spare_threshold_ratio "$nvme" 0.1
expect_sample morrowkeep_media_errors_total "$nvme" 3
expect_sample morrowkeep_unsafe_shutdowns_total "$nvme" 9
expect_sample morrowkeep_critical_warning "$nvme" 1
grep -q '^# TYPE morrowkeep_power_on_seconds_total counter$' "$work/metrics" || fail "power-on time is not a counter"
grep -q '^# TYPE morrowkeep_media_errors_total counter$' "$work/metrics" || fail "media errors are not a counter"
expect_sample morrowkeep_scrape_success "" 0
grep -q '^morrowkeep_scrape_duration_seconds [0-9]' "$work/metrics" || fail "no scrape duration"
if grep '^morrowkeep_' "$work/metrics" | grep -v '^morrowkeep_device_info' | grep -q 'serial='; then
  fail "a series other than the info series carries the identity"
fi
# The file as a Prometheus server would lint it; promtool comes with Debian's prometheus package.
if command -v promtool >/dev/null; then
  promtool check metrics <"$textfiles/morrowkeep.prom" >"$work/promtool.out" 2>&1 ||
    { cat "$work/promtool.out"; fail "promtool check metrics found problems"; }
else
  echo "promtool not installed (Debian's prometheus package): check metrics skipped"
fi
expect_sample node_textfile_scrape_error "" 0
grep -q "^node_textfile_mtime_seconds{file=\"[^\"]*morrowkeep.prom\"}" "$work/metrics" ||
  fail "the exporter did not read morrowkeep.prom"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"

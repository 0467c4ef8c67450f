# The system tier's payload, run by bash as root in the booted guest with /mnt/payload holding the
# package. It only collects: each fact goes out under a "@@ NAME" line, and the host judges. Every
# wait is bounded.
set -u
deb=$(ls /mnt/payload/morrowkeep_*.deb)
unit=morrowkeep-status.service
timer=morrowkeep-status.timer
prom=/var/lib/prometheus/node-exporter/morrowkeep.prom
section() { echo "@@ $1"; }
uptime_s() { cut -d. -f1 /proc/uptime; }
scrape() { curl -s --max-time 10 http://127.0.0.1:9100/metrics | grep -e '^morrowkeep_' -e '^node_textfile_'; }
# The service's last start (monotonic microseconds), 0 before its first.
last_start() { systemctl show -p ExecMainStartTimestampMonotonic --value "$unit"; }
# Waits up to $2 seconds for the service to have started after $1 and ended.
wait_run() {
  local before=$1 limit=$2 i
  for i in $(seq 1 "$limit"); do
    local now state
    now=$(last_start)
    state=$(systemctl show -p ActiveState --value "$unit")
    if [ "${now:-0}" -gt "$before" ] && { [ "$state" = inactive ] || [ "$state" = failed ]; }; then return 0; fi
    sleep 1
  done
  return 1
}
# The drives' /dev/disk/by-id links come from udev's first pass, which may still be under way.
udevadm settle --timeout=120
# Waits up to 60 s for the exporter to answer.
for _ in $(seq 1 60); do curl -s --max-time 5 -o /dev/null http://127.0.0.1:9100/metrics && break; sleep 1; done

section uptime-at-start; uptime_s
section failed-before; systemctl --failed --no-legend --plain
section by-id; ls /dev/disk/by-id

section install
dpkg -i "$deb" 2>&1; echo "exit $?"
section verify
systemd-analyze verify "$unit" "$timer" 2>&1; echo "exit $?"
section enabled-after-install; systemctl is-enabled "$timer" 2>&1

# The shipped timing (OnBootSec=2min) is kept; only the random spread is taken away, so that the
# wait is bounded.
mkdir -p "/run/systemd/system/$timer.d"
printf '[Timer]\nRandomizedDelaySec=0\n' > "/run/systemd/system/$timer.d/tier.conf"
systemctl daemon-reload
section enable
systemctl enable --now "$timer" 2>&1; echo "exit $?"
section uptime-at-enable; uptime_s
section timer-fired
if wait_run 0 240; then echo yes; else echo no; fi
section uptime-after-run; uptime_s
section timer-state
systemctl show -p ActiveState -p LastTriggerUSecMonotonic "$timer"
systemctl is-enabled "$timer" 2>&1
section service-result
systemctl show -p Result -p ExecMainStatus -p ActiveState "$unit"
section service-journal
journalctl -b -u "$unit" --no-pager -o cat 2>&1 | tail -n 40
section textfile
cat "$prom" 2>&1
section scrape
scrape

# Remove and install again: the enabled timer runs again without a reboot.
first=$(last_start)
section remove
dpkg -r morrowkeep 2>&1; echo "exit $?"
section textfile-after-remove
ls -A /var/lib/prometheus/node-exporter
section scrape-after-remove
scrape
section reinstall
dpkg -i "$deb" 2>&1; echo "exit $?"
section timer-after-reinstall
systemctl is-enabled "$timer" 2>&1
systemctl is-active "$timer" 2>&1
section ran-after-reinstall
if wait_run "$first" 90; then echo yes; else echo no; fi
# Once the run is over, the timer has its next one.
section timer-next
systemctl show -p NextElapseUSecMonotonic "$timer"

rm -rf "/run/systemd/system/$timer.d"
systemctl daemon-reload
section purge
dpkg -P morrowkeep 2>&1; echo "exit $?"
section failed-after-purge
systemctl --failed --no-legend --plain
section units-after-purge
systemctl list-units --all --no-legend --plain 'morrowkeep*'
section left-after-purge
find / -xdev \( -path /proc -o -path /sys -o -path /mnt/payload -o -path /var/lib/dpkg \) -prune -o -name '*morrowkeep*' -print
section scrape-after-purge
scrape
section end

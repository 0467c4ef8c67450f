#!/bin/sh
# Checks that the given programs do not import reboot(2), and that the real utility (after
# --real) does, so that the check itself can fail.
status=0
real=0
for f in "$@"; do
  if [ "$f" = "--real" ]; then real=1; continue; fi
  if nm -D --undefined-only "$f" | grep -qw 'reboot'; then
    [ $real = 1 ] || { echo "$f imports reboot"; status=1; }
  else
    [ $real = 0 ] || { echo "$f does not import reboot: the check is blind"; status=1; }
  fi
done
exit $status

#!/usr/bin/env bash
# Runs the tests that depend on the date or the hour (label "clock": mail, timers, archiving,
# PB file dates, TA and UFX windows) again under a moved clock: libfaketime moves the clock of
# every process the tests start, services and certificates included, to 00:20 and to 23:50
# local time of a day a year ahead, in UTC and in UTC+8. The clocks keep running from there.
# Usage: test-moved-clock.sh BUILD_DIR
set -euo pipefail
build="$1"
lib=""
for candidate in /usr/lib/*/faketime/libfaketimeMT.so.1; do
  if [ -f "$candidate" ]; then lib="$candidate"; break; fi
done
if [ -z "$lib" ]; then
  echo "libfaketime is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
day="$(date -d '+365 days' +%F)"
status=0
for zone in UTC Asia/Shanghai; do
  for time in 00:20:00 23:50:00; do
    target="$(TZ="$zone" date -d "$day $time" +%s)"
    offset=$((target - $(date +%s)))
    echo "== tests at $day $time in $zone"
    # an offset, not a fixed instant: every process sees the same running clock; the times of
    # files are read as they are stored (the tests store them by the moved clock)
    if ! (cd "$build" && TZ="$zone" LD_PRELOAD="$lib" FAKETIME="+${offset}" FAKETIME_DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 \
          ctest --output-on-failure -j 2 --timeout 300 -L clock); then
      status=1
    fi
  done
done
exit $status

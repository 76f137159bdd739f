#!/usr/bin/env bash
# The plug-in's window in our small UI host (klarvex-ui-host, which checks
# what its options ask for) on an X server of the test's own; with EXPECTED
# other than -, the host's output must also say it.
#
#   ui_host_run.sh WORK_DIR XVFB UI_HOST UI_SO EXPECTED HOST_OPTIONS...
set -euo pipefail
work=$1 xvfb=$2 host=$3 ui=$4 expected=$5
shift 5
limit=100

. "$(dirname "$0")/background.sh"
logs=(xvfb host)

start_xvfb "$xvfb"
status=0
timeout -k 5 "$limit" "$host" "$ui" urn:klarvex:lv2:stereo 1 "$@" picture="$work/window.png" >"$work/host.log" 2>&1 ||
  status=$?
cat "$work/host.log"
[ "$status" -eq 0 ] || fail "status $status"
[ "$expected" = - ] || grep -qF "$expected" "$work/host.log" || fail "the host's output does not say: $expected"

#!/usr/bin/env bash
# The plug-in's window in our small UI host on an X server of the test's
# own, in a process whose address space has no room left for a thread's
# stack: the window opens and draws without the curve, its message says that
# no thread could measure it, and the host lives on.
#
#   ui_no_threads.sh WORK_DIR XVFB UI_HOST UI_SO
set -euo pipefail
work=$1 xvfb=$2 host=$3 ui=$4
limit=100

. "$(dirname "$0")/background.sh"
logs=(xvfb host)

start_xvfb "$xvfb"
status=0
timeout -k 5 "$limit" "$host" "$ui" urn:klarvex:lv2:stereo 1 no-threads nocurve picture="$work/window.png" \
  >"$work/host.log" 2>&1 || status=$?
cat "$work/host.log"
[ "$status" -eq 0 ] || fail "status $status"
grep -q "cannot start the thread that measures the static curve" "$work/host.log" || fail "nothing said about the thread"

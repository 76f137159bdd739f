#!/usr/bin/env bash
# Opens and closes the plug-in's window COUNT times in our small UI host on
# an X server of the test's own (Xvfb), under valgrind: no invalid access and
# no memory of ours lost. What Xlib, cairo and fontconfig keep for the whole
# process is suppressed (ui_valgrind.supp); a leak with a frame of ours on its
# stack is not.
#
#   ui_valgrind.sh WORK_DIR XVFB VALGRIND SUPPRESSIONS UI_HOST UI_SO PLUGIN_URI COUNT
set -euo pipefail
work=$1 xvfb=$2 valgrind=$3 suppressions=$4
shift 4
limit=600

. "$(dirname "$0")/background.sh"
logs=(xvfb)

start_xvfb "$xvfb"

status=0
timeout -k 5 "$limit" "$valgrind" --error-exitcode=3 --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --suppressions="$suppressions" --gen-suppressions=all \
  --log-file="$work/valgrind.log" "$@" || status=$?
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost" "$work/valgrind.log" || true
if [ "$status" -ne 0 ]; then
  echo "valgrind's report:"
  cat "$work/valgrind.log"
  fail "status $status"
fi

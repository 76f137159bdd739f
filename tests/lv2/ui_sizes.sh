#!/usr/bin/env bash
# The plug-in's window in our small UI host on an X server of the test's own,
# resized to sizes that no image can have (16000 and 40000 pixels), to one
# pixel, and back to its own size: it shows its curve again at the end.
#
#   ui_sizes.sh WORK_DIR XVFB UI_HOST UI_SO
set -euo pipefail
work=$1 xvfb=$2 host=$3 ui=$4
limit=100

. "$(dirname "$0")/background.sh"
logs=(xvfb host)

start_xvfb "$xvfb"
timeout -k 5 "$limit" "$host" "$ui" urn:klarvex:lv2:stereo 1 resize=16000x16000 resize=40000x300 resize=1x1 \
  resize=16000x16000 resize=780x480 curve picture="$work/window.png" >"$work/host.log" 2>&1 || fail "status $?"
cat "$work/host.log"

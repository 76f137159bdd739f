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

rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

exec 4>"$work/display"
timeout -k 5 "$limit" "$xvfb" -displayfd 4 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 4>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"

status=0
timeout -k 5 "$limit" "$valgrind" --error-exitcode=3 --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --suppressions="$suppressions" --gen-suppressions=all \
  --log-file="$work/valgrind.log" "$@" || status=$?
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost" "$work/valgrind.log" || true
if [ "$status" -ne 0 ]; then
  echo "FAIL: status $status; valgrind's report:"
  cat "$work/valgrind.log"
  exit 1
fi

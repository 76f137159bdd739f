#!/usr/bin/env bash
# The plug-in's window in a real host: jalv's GTK front end on an X server of
# this test's own (Xvfb) and a JACK dummy server of its own, a tone playing
# through the stereo plug-in. A screenshot goes into the work folder, and the
# test checks that it is the plug-in's window, live: the curve's blue inside
# the curve's square, the reduction's orange in the meters, under a tone that
# the settings compress. Every program has a time limit and is stopped
# whatever happens. With KLARVEX_PICTURES_DIR set, the window's picture is
# also written there (ui-jalv.png), for the README.
#
#   jalv_gtk_ui.sh WORK_DIR LV2_PATH JALV_GTK3 JACKD JACK_WAIT JACK_LSP JACK_CONNECT JACK_SIMPLE_CLIENT XVFB
#                  IMPORT CONVERT XWININFO
set -euo pipefail

work=$1 lv2_path=$2 jalv=$3 jackd=$4 jack_wait=$5 jack_lsp=$6 jack_connect=$7 tone=$8 xvfb=$9
import=${10} convert=${11} xwininfo=${12}
uri=urn:klarvex:lv2:stereo
client=klarvex-ui-test
limit=120  # seconds any one program may live

export LV2_PATH=$lv2_path
export NO_AT_BRIDGE=1  # GTK without the accessibility bus
. "$(dirname "$0")/background.sh"
logs=(jalv xvfb jackd)

start_xvfb "$xvfb"
start_jackd "$jackd" "$jack_wait"

in_background jalv "$jalv" -n "$client" -c threshold=-30 -c ratio=4 -c attack=20 -c release=300 "$uri" </dev/null

# The plug-in's window, by the name it gives itself: its size and its place
# on the screen.
geometry=""
for _ in $(seq 300); do
  line=$(timeout 5 "$xwininfo" -root -tree 2>/dev/null | grep -m1 '"Klarvex": ()' || true)
  if [ -n "$line" ]; then geometry=$(echo "$line" | grep -Eo '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+'); break; fi
  sleep 0.1
done
[ -n "$geometry" ] || fail "no window of the plug-in's on the screen"
size=${geometry%%+*}
absolute=$(echo "$geometry" | awk '{print $2}')
x=$(echo "$absolute" | cut -d+ -f2) y=$(echo "$absolute" | cut -d+ -f3)
echo "the plug-in's window: $size at $x,$y"

await_port "$jack_lsp" "$client:in_r" || fail "the plug-in's ports are not on the server"
in_background tone "$tone"
await_port "$jack_lsp" jack_simple_client:output2 || fail "the tone's ports are not on the server"
timeout 5 "$jack_connect" jack_simple_client:output1 "$client:in_l" || fail "cannot connect the tone"
timeout 5 "$jack_connect" jack_simple_client:output2 "$client:in_r" || fail "cannot connect the tone"

# Pixels of a colour (within 12%) in a part of the window: WIDTHxHEIGHT+X+Y.
count() {
  "$convert" "$work/window.png" -crop "$1" +repage -alpha off -fuzz 12% -transparent "$2" -alpha extract -negate \
    -format '%[fx:round(mean*w*h)]' info:
}

curve=0 reduction=0
for _ in $(seq 20); do  # the curve is measured and the meters move within seconds
  sleep 1
  timeout 20 "$import" -window root "$work/screen.png" || fail "no screenshot"
  "$convert" "$work/screen.png" -crop "$size+$x+$y" +repage "$work/window.png"
  # The curve's square is the window's left part below the title; the meters
  # and the history are to its right.
  curve=$(count 280x280+30+40 'rgb(26,102,199)')
  reduction=$(count 400x200+340+32 'rgb(219,89,26)')
  if [ "$curve" -gt 300 ] && [ "$reduction" -gt 200 ]; then break; fi
done
echo "curve pixels: $curve, reduction pixels: $reduction"
[ "$curve" -gt 300 ] || fail "no curve in the plug-in's window (see $work/window.png)"
[ "$reduction" -gt 200 ] || fail "the reduction meters do not move (see $work/window.png)"
if [ -n "${KLARVEX_PICTURES_DIR:-}" ]; then
  mkdir -p "$KLARVEX_PICTURES_DIR"
  cp "$work/window.png" "$KLARVEX_PICTURES_DIR/ui-jalv.png"
fi
echo "jalv.gtk3 shows the plug-in's window with the curve and moving meters: $work/window.png"

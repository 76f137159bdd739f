#!/usr/bin/env bash
# The plug-in's window in a real host: jalv's GTK front end on an X server of
# this test's own (Xvfb) and a JACK dummy server of its own. Screenshots go
# into the work folder, and the test checks that it is the plug-in's window,
# live: at rest, the curve's blue inside the curve's square and no reduction;
# under a tone that the settings compress, the reduction's orange beside it;
# then on drums (made here with sox, played by ecasound), the reduction and
# the level meters moving. Every program has a time limit and is stopped
# whatever happens. With KLARVEX_PICTURES_DIR set, the window's pictures are
# also written there (ui-rest.png, ui-jalv.png under the tone, ui-drums.png),
# for the README.
#
#   jalv_gtk_ui.sh WORK_DIR LV2_PATH JALV_GTK3 JACKD JACK_WAIT JACK_LSP JACK_CONNECT JACK_SIMPLE_CLIENT XVFB
#                  IMPORT CONVERT XWININFO SOX ECASOUND
set -euo pipefail

work=$1 lv2_path=$2 jalv=$3 jackd=$4 jack_wait=$5 jack_lsp=$6 jack_connect=$7 tone=$8 xvfb=$9
import=${10} convert=${11} xwininfo=${12} sox=${13} ecasound=${14}
uri=urn:klarvex:lv2:stereo
client=klarvex-ui-test
limit=120  # seconds any one program may live

export LV2_PATH=$lv2_path
export NO_AT_BRIDGE=1  # GTK without the accessibility bus
. "$(dirname "$0")/background.sh"
logs=(jalv xvfb jackd drums)

start_xvfb "$xvfb"
start_jackd "$jackd" "$jack_wait"

in_background jalv "$jalv" -n "$client" -c threshold=-30 -c ratio=4 -c attack=2 -c release=120 "$uri" </dev/null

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

# Pixels of a colour (within 12%) in a part of the window: WIDTHxHEIGHT+X+Y.
count() {
  "$convert" "$work/window.png" -crop "$1" +repage -alpha off -fuzz 12% -transparent "$2" -alpha extract -negate \
    -format '%[fx:round(mean*w*h)]' info:
}

# The window's picture, in window.png and as NAME.png: shoot NAME
shoot() {
  timeout 20 "$import" -window root "$work/screen.png" || fail "no screenshot"
  "$convert" "$work/screen.png" -crop "$size+$x+$y" +repage "$work/window.png"
  cp "$work/window.png" "$work/$1.png"
}

# The curve's square is the window's left part below the title; the history
# and the reduction bar are to its right, the level meters at the right edge.
curve_pixels() { count 280x280+30+40 'rgb(26,102,199)'; }
reduction_pixels() { count 400x200+340+32 'rgb(219,89,26)'; }
meter_pixels() { count 70x290+700+40 'rgb(26,102,199)'; }

# At rest: the curve, once measured; no reduction, no level.
curve=0
for _ in $(seq 20); do
  sleep 0.5
  shoot rest
  curve=$(curve_pixels)
  [ "$curve" -gt 300 ] && break
done
reduction=$(reduction_pixels) meters=$(meter_pixels)
echo "at rest: curve pixels $curve, reduction pixels $reduction, meter pixels $meters"
[ "$curve" -gt 300 ] || fail "no curve in the plug-in's window (see $work/rest.png)"
[ "$reduction" -lt 50 ] || fail "reduction shown with nothing playing (see $work/rest.png)"

await_port "$jack_lsp" "$client:in_r" || fail "the plug-in's ports are not on the server"
in_background tone "$tone"
await_port "$jack_lsp" jack_simple_client:output2 || fail "the tone's ports are not on the server"
timeout 5 "$jack_connect" jack_simple_client:output1 "$client:in_l" || fail "cannot connect the tone"
timeout 5 "$jack_connect" jack_simple_client:output2 "$client:in_r" || fail "cannot connect the tone"

reduction=0
for _ in $(seq 20); do  # the meters move within seconds
  sleep 1
  shoot tone
  reduction=$(reduction_pixels)
  [ "$reduction" -gt 200 ] && break
done
echo "under the tone: reduction pixels $reduction"
[ "$reduction" -gt 200 ] || fail "the reduction meters do not move (see $work/tone.png)"
kill "${pids[-1]}" 2>/dev/null || true  # the tone stops

# Drums: a two-second bar of kick, snare and eighth-note hats at -3 dBFS
# peak, looped, played into the plug-in by ecasound as a JACK client.
for part in "kick synth 0.3 sine 110:42 fade q 0.002 0.3 0.25" "snare synth 0.2 noise fade q 0.001 0.2 0.18 highpass 400" \
            "hat synth 0.06 noise highpass 7000 fade q 0.001 0.06 0.05 vol 0.6"; do
  set -- $part
  name=$1
  shift
  "$sox" -q -n -r 48000 -c 1 "$work/$name.wav" "$@" || fail "sox cannot make the $name"
done
hits=()
for at in 0 0.75 1.0; do hits+=("|$sox $work/kick.wav -p pad $at"); done
for at in 0.5 1.5; do hits+=("|$sox $work/snare.wav -p pad $at"); done
for at in 0 0.25 0.5 0.75 1.0 1.25 1.5 1.75; do hits+=("|$sox $work/hat.wav -p pad $at"); done
"$sox" -q -n -r 48000 -c 1 "$work/bar-silence.wav" trim 0 2 || fail "sox cannot make the bar"
"$sox" -q -m "$work/bar-silence.wav" "${hits[@]}" "$work/bar.wav" trim 0 2 || fail "sox cannot mix the bar"
"$sox" -q "$work/bar.wav" -t wavpcm -b 16 -c 2 "$work/drums.wav" repeat 20 gain -n -3 || fail "sox cannot loop the bar"
in_background drums "$ecasound" -q -G:jack,drums,notransport -i "$work/drums.wav" -o:jack,"$client"
sleep 4  # the history's four seconds all drums

reduction=0 meters=0
for _ in $(seq 20); do
  sleep 1
  shoot drums
  reduction=$(reduction_pixels) meters=$(meter_pixels)
  [ "$reduction" -gt 1000 ] && [ "$meters" -gt 2000 ] && break
done
echo "on drums: reduction pixels $reduction, meter pixels $meters"
[ "$reduction" -gt 1000 ] || fail "no reduction on drums (see $work/drums.png)"
[ "$meters" -gt 2000 ] || fail "the level meters do not move on drums (see $work/drums.png)"

if [ -n "${KLARVEX_PICTURES_DIR:-}" ]; then
  mkdir -p "$KLARVEX_PICTURES_DIR"
  cp "$work/rest.png" "$KLARVEX_PICTURES_DIR/ui-rest.png"
  cp "$work/tone.png" "$KLARVEX_PICTURES_DIR/ui-jalv.png"
  cp "$work/drums.png" "$KLARVEX_PICTURES_DIR/ui-drums.png"
fi
echo "jalv.gtk3 shows the plug-in's window at rest, under a tone and on drums: $work/{rest,tone,drums}.png"

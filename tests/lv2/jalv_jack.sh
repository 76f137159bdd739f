#!/usr/bin/env bash
# jalv runs the stereo plug-in on a JACK server of this test's own (the dummy
# driver, no sound card): it lists the controls and the factory presets, loads
# a preset, and the gain reduction output moves while a tone plays through the
# plug-in and falls back to 0 when it stops. The server has a name of its own,
# so a server of the user's or another test's is never touched, and it is
# stopped whatever happens; every step has a time limit.
#
#   jalv_jack.sh WORK_DIR LV2_PATH JALV JACKD JACK_WAIT JACK_LSP JACK_CONNECT JACK_SIMPLE_CLIENT
set -euo pipefail

work=$1 lv2_path=$2 jalv=$3 jackd=$4 jack_wait=$5 jack_lsp=$6 jack_connect=$7 tone=$8
uri=urn:klarvex:lv2:stereo
client=klarvex-test
limit=120  # seconds any one program may live

export LV2_PATH=$lv2_path
. "$(dirname "$0")/background.sh"
logs=(jalv jackd)
trap 'exec 3>&- 2>/dev/null || true; cleanup' EXIT

start_jackd "$jackd" "$jack_wait"

# jalv reads its commands from a pipe that this script holds open.
mkfifo "$work/commands"
# stdbuf: jalv writes its answers as they come, not when it exits.
timeout -k 5 "$limit" stdbuf -o0 "$jalv" -n "$client" -x "$uri" <"$work/commands" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/commands"


await "^Block length" "$work/jalv.log" || fail "jalv did not start the plug-in"
await_port "$jack_lsp" "$client:in_r" || fail "the plug-in's ports are not on the server"

# The last "reduction = N" that jalv printed.
reduction() { grep -Eo 'reduction = [0-9.]+' "$work/jalv.log" | tail -1 | cut -d' ' -f3; }

command controls
for line in "deess = 20.000000" "threshold = 0.000000" "release = 2000.000000" "makeup = 0.000000" \
            "listen = 0.000000" "enable = 1.000000"; do
  grep -q "^\(> \)*$line\$" "$work/jalv.log" || fail "controls lack '$line'"
done

command presets
for preset in gentle-vocal vocal-deess drum-bus bass mix-glue spoken-word peak-catcher; do
  grep -q "urn:klarvex:lv2:preset:$preset (" "$work/jalv.log" || fail "presets lack $preset"
done

command "preset urn:klarvex:lv2:preset:drum-bus"
command controls
grep -q "threshold = -18.000000" "$work/jalv.log" || fail "the drum bus preset did not set the threshold"

command "threshold = -40"
command "ratio = 10"
command monitors
[ "$(reduction)" = "0.000000" ] || fail "the meter moved before any audio: $(reduction)"

in_background tone "$tone"
tone_pid=$!
await_port "$jack_lsp" jack_simple_client:output2 || fail "the tone's ports are not on the server"
timeout 5 "$jack_connect" jack_simple_client:output1 "$client:in_l" || fail "cannot connect the tone"
timeout 5 "$jack_connect" jack_simple_client:output2 "$client:in_r" || fail "cannot connect the tone"

readings=()
for _ in 1 2 3; do
  sleep 1
  command monitors
  readings+=("$(reduction)")
done
echo "reduction while the tone plays: ${readings[*]} dB"
for reading in "${readings[@]}"; do
  awk -v r="$reading" 'BEGIN { exit !(r > 3 && r <= 40) }' || fail "reduction $reading dB while a tone plays"
done

kill "$tone_pid"
wait "$tone_pid" 2>/dev/null || true
sleep 1
command monitors
[ "$(reduction)" = "0.000000" ] || fail "the meter did not fall back after the tone: $(reduction)"

echo "jalv on JACK: controls, presets and a moving meter"

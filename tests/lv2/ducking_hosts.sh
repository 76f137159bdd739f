#!/usr/bin/env bash
# Ducking end to end: music keyed by speech. The renderer (--key) and lv2file
# (the stereo plug-in with a key input, fed a four-channel file: the music,
# then the speech as the key) give the same bits; in both the music keeps
# its level where the key is silent and loses well over 10 dB under the
# speech. Then jalv runs the same plug-in on a JACK server of the test's
# own: the reduction meter reads 0 while nothing is connected to the key's
# inputs, rises when a tone is connected to them, and falls back when it is
# disconnected.
#
#   ducking_hosts.sh WORK_DIR LV2_PATH RENDER LV2FILE SOX ESPEAK JALV JACKD JACK_WAIT JACK_LSP JACK_CONNECT
#                    JACK_DISCONNECT JACK_SIMPLE_CLIENT
set -euo pipefail

work=$1 lv2_path=$2 render=$3 lv2file=$4 sox=$5 espeak=$6 jalv=$7 jackd=$8 jack_wait=$9
jack_lsp=${10} jack_connect=${11} jack_disconnect=${12} tone=${13}
uri=urn:klarvex:lv2:stereo-key
client=klarvex-key-test
limit=120

export LV2_PATH=$lv2_path
. "$(dirname "$0")/background.sh"
logs=(jalv jackd)
trap 'exec 3>&- 2>/dev/null || true; cleanup' EXIT

# --- files: the renderer and lv2file ----------------------------------------
cd "$work"
"$espeak" -w voice.wav "The music goes quiet while I speak, and comes back when I stop." ||
  fail "espeak-ng made no speech"
# One second of silence, the speech, then silence to the end.
"$sox" voice.wav -r 44100 -c 2 -e floating-point -b 32 key.wav pad 1 4 trim 0 6
"$sox" -n -r 44100 -c 2 -e floating-point -b 32 music.wav synth 6 sine 220 sine 330 tremolo 3 40 gain -8
"$sox" -M music.wav key.wav four.wav
controls=(threshold -40 ratio 10 attack 5 release 200)
"$render" music.wav rendered.wav --float -q --key key.wav --threshold -40 --ratio 10 --attack 5 --decay 200 ||
  fail "the renderer failed"
lv2_args=(-p key:1)
for ((i = 0; i < ${#controls[@]}; i += 2)); do lv2_args+=(-p "${controls[i]}:${controls[i + 1]}"); done
timeout -k 5 "$limit" "$lv2file" --ignore-clipping -i four.wav -o plugin.wav "${lv2_args[@]}" "$uri" >lv2file.log 2>&1 ||
  fail "lv2file failed: $(cat lv2file.log)"
"$sox" rendered.wav -t f32 rendered.raw
"$sox" plugin.wav -t f32 plugin.raw
cmp -s rendered.raw plugin.raw || fail "lv2file and the renderer differ"

rms() { "$sox" "$1" -n trim "$2" "$3" stat 2>&1 | awk '/^RMS +amplitude/ {print $3}'; }
reduction_db() { awk -v i="$(rms music.wav "$1" "$2")" -v o="$(rms "$3" "$1" "$2")" 'BEGIN { printf "%.2f", 20 * log(i / o) / log(10) }'; }
silent=$(reduction_db 0 0.9 plugin.wav)
spoken=$(reduction_db 1.5 2 plugin.wav)
echo "lv2file and the renderer: ${silent} dB reduction before the speech, ${spoken} dB under it"
awk -v r="$silent" 'BEGIN { exit !(r == 0) }' || fail "reduction ${silent} dB where the key is silent"
awk -v r="$spoken" 'BEGIN { exit !(r > 10) }' || fail "only ${spoken} dB reduction under the speech"

# --- jalv on JACK: the key by connections -----------------------------------
start_jackd "$jackd" "$jack_wait"
mkfifo "$work/commands"
timeout -k 5 "$limit" stdbuf -o0 "$jalv" -n "$client" -c key=1 -c threshold=-40 -c ratio=10 -c attack=5 -c release=50 -x "$uri" \
  <"$work/commands" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/commands"
reduction() { grep -Eo 'reduction = [0-9.]+' "$work/jalv.log" | tail -1 | cut -d' ' -f3; }
latest_reduction() {
  sleep 1
  command monitors
  reduction
}
# Reads the meter every second until the test on its reading holds, for at
# most 10 s (a loaded machine runs the server's cycles late): settle TEST,
# where TEST is an awk condition on r.
settle() {
  local reading
  for _ in $(seq 10); do
    reading=$(latest_reduction)
    if awk -v r="$reading" "BEGIN { exit !($1) }"; then echo "$reading"; return 0; fi
  done
  echo "$reading"
  return 1
}

await "^Block length" "$work/jalv.log" || fail "jalv did not start the plug-in"
await_port "$jack_lsp" "$client:key_in_r" || fail "the plug-in's key inputs are not on the server"
in_background tone "$tone"
await_port "$jack_lsp" jack_simple_client:output2 || fail "the tone's ports are not on the server"
# The tone is the music: into the main inputs only.
timeout 5 "$jack_connect" jack_simple_client:output1 "$client:in_l" || fail "cannot connect the tone"
timeout 5 "$jack_connect" jack_simple_client:output2 "$client:in_r" || fail "cannot connect the tone"
quiet=$(latest_reduction)
[ "$quiet" = "0.000000" ] || fail "reduction $quiet dB with nothing on the key"
# The same tone into the key as well: the detector hears it.
timeout 5 "$jack_connect" jack_simple_client:output1 "$client:key_in_l" || fail "cannot connect the key"
timeout 5 "$jack_connect" jack_simple_client:output2 "$client:key_in_r" || fail "cannot connect the key"
keyed=$(settle "r > 3") || fail "reduction $keyed dB with the tone on the key"
timeout 5 "$jack_disconnect" jack_simple_client:output1 "$client:key_in_l"
timeout 5 "$jack_disconnect" jack_simple_client:output2 "$client:key_in_r"
after=$(settle "r == 0") || fail "reduction $after dB after the key was disconnected"
echo "jalv on JACK: reduction $quiet dB without a key, $keyed dB with the tone on the key, $after dB after"

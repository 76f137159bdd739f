#!/usr/bin/env bash
# The stereo plug-in on a track of a headless Ardour session, against
# klarvex-render, bit for bit. Not part of CI: it needs Debian's `ardour`
# package (large), and records in real time.
#
#   tests/lv2/ardour_session.sh [BUILD_DIR]     (default build/native)
#
# ardour7-lua makes a session on the dummy audio backend, records four seconds
# of its noise generator onto a stereo track, puts the plug-in on the track
# and saves one snapshot per setting below, plus one with the plug-in
# deactivated. ardour7-export renders each snapshot's master bus to a float
# WAV file. klarvex-render renders the deactivated snapshot's export (exactly
# what reached the plug-in) with the same settings; the two must be the same
# bits, and differ from the input.
#
# The recording starts after five seconds of silence: Ardour's export runs
# the session's first moments through the plug-ins before it starts writing
# (its export pre-roll) without restarting them, and a compressor that has
# heard audio before the export starts gives other output until its detector
# forgets it. Silence leaves the detector as a new one.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/native}" && pwd)"
render="$build/render/klarvex-render"
bundles="$build/lv2-bundles"
for tool in ardour7-lua ardour7-export python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install ardour python3)" >&2; exit 2; }
done
[ -x "$render" ] && [ -f "$bundles/klarvex.lv2/manifest.ttl" ] || { echo "build first: no $render or bundle" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LV2_PATH="$bundles:/usr/lib/lv2"

# name | the plug-in's control values in port order (de-esser ... listen) |
# the same setting as the machine's raw values. 3961.91 Hz is De-ess step 98.
settings=(
  "hilbert-deess-smoothing|3961.91 1 -30 6 6 5 150 64 0 0|De-ess=98 Follower=1 Treshold=68 Ratio=50 Knee=60 Attack=5 Decay=150 AtckSmth=64 Gain=0 Bypass=1"
  "peak-makeup|20 0 -24 4 3 1 80 0 6 0|De-ess=0 Follower=0 Treshold=80 Ratio=30 Knee=30 Attack=1 Decay=80 AtckSmth=0 Gain=6 Bypass=1"
)

lua_settings=""
for entry in "${settings[@]}"; do
  IFS='|' read -r name values _ <<<"$entry"
  lua_settings+="  {name = \"$name\", values = {$(echo "$values" | tr ' ' ',')}},"$'\n'
done

cat >"$work/session.lua" <<EOF
local dir, name = arg[1], arg[2]
local settings = {
$lua_settings}
local rate, silence, seconds = 44100, 5, 4
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend:set_device_name("Gaussian White Noise") == 0, "no noise generator")
local s = create_session(dir, name, rate)
assert(s, "cannot create the session")
local track = s:new_audio_track(2, 2, nil, 1, "Klarvex", ARDOUR.PresentationInfo.max_order,
                                ARDOUR.TrackMode.Normal, true):front()
local plugin = ARDOUR.LuaAPI.new_plugin(s, "urn:klarvex:lv2:stereo", ARDOUR.PluginType.LV2, "")
assert(not plugin:isnil(), "Ardour does not find urn:klarvex:lv2:stereo")
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "cannot add the plug-in")

track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
sleep(seconds)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep(1)

local regions = 0
for r in track:playlist():region_list():iter() do
  local audio = r:to_audioregion()
  audio:set_fade_in_active(false)
  audio:set_fade_out_active(false)
  r:set_position(Temporal.timepos_t(silence * rate))
  s:locations():session_range_location():set(Temporal.timepos_t(0),
      Temporal.timepos_t((silence + 1) * rate + r:length():samples()))
  regions = regions + 1
end
assert(regions == 1, "expected one recorded region, found " .. regions)

for _, setting in ipairs(settings) do
  for i, value in ipairs(setting.values) do ARDOUR.LuaAPI.set_processor_param(plugin, i - 1, value) end
  s:save_state(name .. "-" .. setting.name, false, false, false, false, false)
end
plugin:deactivate()
s:save_state(name .. "-through", false, false, false, false, false)
close_session()
print("session ready")
EOF

cat >"$work/compare.py" <<'EOF'
import struct, sys
def samples(path):
    d = open(path, "rb").read(); i = 12
    while i < len(d):
        cid, size = d[i:i + 4], struct.unpack("<I", d[i + 4:i + 8])[0]
        if cid == b"data": return d[i + 8:i + 8 + size]
        i += 8 + size + (size & 1)
    sys.exit(f"{path}: no data")
ardour, rendered, through = (samples(p) for p in sys.argv[1:4])
frames = len(ardour) // 8
differing = sum(ardour[k:k + 4] != rendered[k:k + 4] for k in range(0, len(ardour), 4))
changed = sum(ardour[k:k + 4] != through[k:k + 4] for k in range(0, len(ardour), 4))
same = len(ardour) == len(rendered) and differing == 0
print(f"{frames} frames, {differing} samples differ from klarvex-render, {changed} changed by the plug-in")
sys.exit(0 if same and changed > 0 else 1)
EOF

timeout -k 5 300 ardour7-lua "$work/session.lua" "$work/session" klarvex >"$work/lua.log" 2>&1 ||
  { cat "$work/lua.log"; exit 1; }
export_snapshot() { timeout -k 5 300 ardour7-export -b float -o "$2" "$work/session" "klarvex-$1" >"$2.log" 2>&1 || { cat "$2.log"; exit 1; }; }
export_snapshot through "$work/through.wav"

failures=0
for entry in "${settings[@]}"; do
  IFS='|' read -r name _ raw <<<"$entry"
  export_snapshot "$name" "$work/$name.wav"
  set_args=()
  for value in $raw; do set_args+=(--set "$value"); done
  "$render" --float --quiet "${set_args[@]}" "$work/through.wav" "$work/$name-render.wav"
  if python3 "$work/compare.py" "$work/$name.wav" "$work/$name-render.wav" "$work/through.wav" >"$work/result"; then
    echo "$name: identical ($(cat "$work/result"))"
  else
    echo "$name: DIFFERENT ($(cat "$work/result"))"
    failures=$((failures + 1))
  fi
done
exit "$failures"
